// The output's format follows its extension, from an explicit list.
#include <gtest/gtest.h>

#include <string>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool with many output names and settings and checks that the extension picks the
// container and codec, that encoder options change the size as asked, and that wrong combinations
// end in a usage error with no file. One table of extensions drives both the format tests and the
// list expected in error messages, so its rows and their order matter twice. Sizes are judged as
// bitrates, from the file's bytes and the length of its decoded audio.
struct ExtensionCase {
    const char* extension;
    int major;
    int subtype;  // 0: any
};

void PrintTo(const ExtensionCase& c, std::ostream* os)
{
    *os << c.extension;
}

// Asks libsndfile whether a container and codec go together at 8000 Hz mono, the layout the
// extension tests write. Another rate or channel count could give another answer.
bool LibsndfileWrites(int format)
{
    SF_INFO probe{};
    probe.samplerate = 8000;
    probe.channels = 1;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

class OutputExtension : public ::testing::TestWithParam<ExtensionCase> {
protected:
    // Googletest builds a new fixture for each test, so every extension gets its own directory and
    // input. The input is 16000 samples at 8000 Hz, or 2 s.
    void SetUp() override { tool::WriteAudio(dir_ / "in.wav", testing_signals::SpeechLike(16000, 9), 8000, 1); }
    tool::TempDir dir_;
};

// The format was looked up among libsndfile's majors by extension and fell
// back to WAV: .ogg, .opus and .mp3 got WAV bytes.
TEST_P(OutputExtension, WritesTheFormatItNames)
{
    const ExtensionCase& c = GetParam();
    // A codec that libsndfile does not offer skips the test instead of failing it. A subtype of 0
    // leaves out both this probe and the subtype comparison below.
    if (c.subtype != 0 && !LibsndfileWrites(c.major | c.subtype)) {
        GTEST_SKIP() << "this libsndfile does not write ." << c.extension;
    }
    const fs::path out = dir_ / (std::string("out.") + c.extension);
    const tool::Result r = tool::RunTool({"-q", (dir_ / "in.wav").string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const tool::Audio audio = tool::ReadAudio(out);
    // The format word packs container and codec together, so each is masked out before comparing.
    // Ogg shows why both count: .ogg and .opus share the container and differ only in the codec.
    EXPECT_EQ(audio.format & SF_FORMAT_TYPEMASK, c.major) << std::hex << audio.format;
    if (c.subtype != 0) {
        EXPECT_EQ(audio.format & SF_FORMAT_SUBMASK, c.subtype) << std::hex << audio.format;
    }
    EXPECT_EQ(audio.rate, 8000);
    // Counted in bytes: 16000 samples of 16 bits are 32000, as no speed is given. The margin of
    // 2000 bytes is 1000 samples, or 125 ms.
    EXPECT_NEAR(static_cast<double>(audio.pcm.size()), 32000.0, 2000.0);  // lossy codecs pad a little
}

// Every extension the tool writes, once each, in the order of its format
// table, which is the order its messages list them in.
const ExtensionCase kWrittenExtensions[] = {
    {"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16},   {"rf64", SF_FORMAT_RF64, SF_FORMAT_PCM_16},
    {"w64", SF_FORMAT_W64, SF_FORMAT_PCM_16},   {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},   {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_16}, {"aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
    {"au", SF_FORMAT_AU, SF_FORMAT_PCM_16},     {"caf", SF_FORMAT_CAF, SF_FORMAT_PCM_16},
};

INSTANTIATE_TEST_SUITE_P(Extensions, OutputExtension, ::testing::ValuesIn(kWrittenExtensions),
                         [](const ::testing::TestParamInfo<ExtensionCase>& info) {
                             // The extension becomes part of the test's name, so it must be unique
                             // in the table and made of letters and digits.
                             return std::string(info.param.extension);
                         });

// Case does not matter.
INSTANTIATE_TEST_SUITE_P(UpperCase, OutputExtension,
                         ::testing::Values(ExtensionCase{"WAV", SF_FORMAT_WAV, SF_FORMAT_PCM_16}),
                         [](const ::testing::TestParamInfo<ExtensionCase>&) { return std::string("wav_upper"); });

// ".wav .rf64 ...", as the messages list them.
std::string ListedExtensions()
{
    std::string list;
    for (const ExtensionCase& c : kWrittenExtensions) {
        // Only the first entry goes without a leading space, so the list grows as ".wav", then
        // ".wav .rf64", and so on.
        list += (list.empty() ? "." : " .") + std::string(c.extension);
    }
    // Last in the table: M4A, which libsndfile cannot read back here (its
    // tests are in cli_ffmpeg_input_test.cpp).
    return list + " .m4a";
}

class RefusedExtension : public ::testing::TestWithParam<const char*> {};

// .m1a failed only after the work; other unknown names got WAV bytes.
TEST_P(RefusedExtension, IsAUsageErrorNamingTheSupportedList)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(8000, 3), 8000, 1);
    const fs::path out = dir / (std::string("out.") + GetParam());
    const tool::Result r = tool::RunTool({(dir / "in.wav").string(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(out.string() + ": "), std::string::npos) << r.err;
    // The opening parenthesis after the list pins its end, so an extension the tool adds after
    // .m4a fails this test until the expected list is changed too.
    EXPECT_NE(r.err.find("use one of " + ListedExtensions() + " ("), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    // A refused run must not leave a temporary file beside the output either.
    EXPECT_TRUE(tool::FilesContaining(dir.path(), ".lentavo-").empty());
}

// "wave" checks that a name is matched whole, since it begins with the supported "wav".
INSTANTIATE_TEST_SUITE_P(Unknown, RefusedExtension, ::testing::Values("m1a", "aac", "txt", "wave"));

// 10 s of 44.1 kHz stereo speech.
void WritePodcast(const fs::path& path)
{
    // 441000 samples at 44100 Hz are the 10 s; the loop then goes through the buffer two bytes,
    // one 16-bit sample, at a time.
    const testing_signals::Bytes mono = testing_signals::SpeechLike(441000, 17);
    testing_signals::Bytes stereo;
    for (std::size_t j = 0; j < mono.size() / 2; ++j) {
        stereo.insert(stereo.end(), {mono[2 * j], mono[2 * j + 1], mono[2 * j + 1], mono[2 * j]});
    }
    tool::WriteAudio(path, stereo, 44100, 2);
}

// kbps of an encoded file: its size over the length of its audio.
double Kbps(const fs::path& path)
{
    const tool::Audio audio = tool::ReadAudio(path);
    // The decoded audio is 16-bit, hence 2 bytes per sample and channel. Ten seconds sped up 1.5
    // times last about 6.67 s, so a file of 106667 bytes comes to 128 kbps. Headers and tags count
    // as well, which is one reason the tests allow a margin.
    const double seconds = static_cast<double>(audio.pcm.size()) / (2.0 * audio.channels * audio.rate);
    return static_cast<double>(fs::file_size(path)) * 8 / seconds / 1000;
}

class EncoderSettings : public ::testing::Test {
protected:
    void SetUp() override { WritePodcast(dir_ / "podcast.wav"); }
    // Every encode also runs at speed 1.5, so a file fed back in as input is shortened twice, from
    // 10 s to about 4.4 s. That is why callers compare bitrates and not sizes across inputs. Input
    // and name are both relative to the fixture's directory.
    fs::path Encode(const std::vector<std::string>& settings, const std::string& name,
                    const std::string& input = "podcast.wav")
    {
        std::vector<std::string> args = {"-q", "-s", "1.5"};
        args.insert(args.end(), settings.begin(), settings.end());
        args.insert(args.end(), {(dir_ / input).string(), (dir_ / name).string()});
        const tool::Result r = tool::RunTool(args);
        // EXPECT and not ASSERT, because googletest's fatal checks return without a value and this
        // function returns a path. After a failure the caller still goes on to read the file.
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return dir_ / name;
    }
    tool::TempDir dir_;
};

// A 128 kbps MP3 came back at 320 kbps: 1.7 times the size for a shorter
// episode.
TEST_F(EncoderSettings, ALossyInputKeepsItsBitrateByDefault)
{
    const fs::path mp3 = Encode({"--bitrate", "128"}, "in128.mp3");
    // The first file has to be near 128 kbps, or the next check would prove nothing about keeping
    // the bitrate.
    ASSERT_NEAR(Kbps(mp3), 128, 8);
    EXPECT_NEAR(Kbps(Encode({}, "out.mp3", "in128.mp3")), 128, 8);
    // Opus takes only a few sample rates and 44100 Hz is not among them, so the podcast is
    // resampled to 48000. The second encode needs no --rate, as its input is already at 48000.
    const fs::path opus = Encode({"--rate", "48000", "--bitrate", "48"}, "in48.opus");
    EXPECT_NEAR(Kbps(opus), 48, 12);
    EXPECT_NEAR(Kbps(Encode({}, "out.opus", "in48.opus")), 48, 12);
}

TEST_F(EncoderSettings, LosslessInputGetsASpeechBitrateForMp3)
{
    // Only an upper bound, so the default may change below 100 kbps without breaking this test.
    EXPECT_LE(Kbps(Encode({}, "out.mp3")), 100);
}

TEST_F(EncoderSettings, BitrateAndQualityChooseTheSize)
{
    EXPECT_NEAR(Kbps(Encode({"--bitrate", "64"}, "64.mp3")), 64, 6);
    EXPECT_NEAR(Kbps(Encode({"--bitrate", "192"}, "192.mp3")), 192, 12);
    EXPECT_NEAR(Kbps(Encode({"--rate", "48000", "--bitrate", "32"}, "32.opus")), 32, 10);
    for (const char* extension : {"mp3", "ogg", "opus"}) {
        const std::vector<std::string> rate =
            std::string(extension) == "opus" ? std::vector<std::string>{"--rate", "48000"} : std::vector<std::string>{};
        std::vector<std::string> low = rate;
        low.insert(low.end(), {"--quality", "1"});
        std::vector<std::string> high = rate;
        high.insert(high.end(), {"--quality", "9"});
        // Quality 9 must cost more than 1.25 times the bitrate of quality 1: if the low setting
        // gives 60 kbps, the high one has to exceed 75. This also fixes the direction of the
        // scale, with higher numbers giving larger files.
        EXPECT_LT(Kbps(Encode(low, std::string("q1.") + extension)) * 1.25,
                  Kbps(Encode(high, std::string("q9.") + extension)))
            << extension;
    }
}

TEST_F(EncoderSettings, FlacCompressionChangesTheSizeNotTheAudio)
{
    const fs::path fast = Encode({"--compression", "0"}, "c0.flac");
    const fs::path best = Encode({"--compression", "8"}, "c8.flac");
    EXPECT_LT(fs::file_size(best), fs::file_size(fast));
    // Both files decode to the same samples, since FLAC is lossless at any level. Comparing inside
    // EXPECT_TRUE keeps a failure from printing two large buffers.
    EXPECT_TRUE(tool::ReadAudio(best).pcm == tool::ReadAudio(fast).pcm);
}

struct SettingCase {
    const char* name;
    std::vector<std::string> args;  // before INPUT OUTPUT; OUTPUT is "out" plus the extension given
    const char* extension;
    const char* message;
};

void PrintTo(const SettingCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(RefusedSetting, IsAUsageError)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(8000, 3), 8000, 1);
    std::vector<std::string> args = GetParam().args;
    const fs::path out = dir / (std::string("out.") + GetParam().extension);
    args.insert(args.end(), {(dir / "in.wav").string(), out.string()});
    const tool::Result r = tool::RunTool(args);
    EXPECT_EQ(r.status, 1);
    // The message is matched as a part of stderr, so the table can leave out how the line goes on.
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// The rows pair each option with a format it does not fit, give two exclusive options together,
// and try values outside the ranges. Bitrates 7 and 321 are refused on either side, and
// compression 9 is one step past the 8 that the FLAC test uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSetting,
    ::testing::Values(
        SettingCase{"bitrate_for_wav", {"--bitrate", "64"}, "wav", "--bitrate goes with MP3, Ogg Vorbis and Ogg Opus"},
        SettingCase{"quality_for_flac", {"--quality", "5"}, "flac", "--quality goes with MP3, Ogg Vorbis and Ogg Opus"},
        SettingCase{"compression_for_mp3", {"--compression", "5"}, "mp3", "--compression goes with FLAC"},
        SettingCase{"bitrate_and_quality",
                    {"--bitrate", "64", "--quality", "5"},
                    "mp3",
                    "give only one of --bitrate and --quality"},
        SettingCase{"bitrate_low", {"--bitrate", "7"}, "mp3", "--bitrate 7 is out of range"},
        SettingCase{"bitrate_high", {"--bitrate", "321"}, "mp3", "--bitrate 321 is out of range"},
        SettingCase{"quality_high", {"--quality", "10.5"}, "ogg", "--quality 10.5 is out of range"},
        SettingCase{"quality_text", {"--quality", "best"}, "ogg", "--quality needs a number"},
        SettingCase{"compression_high", {"--compression", "9"}, "flac", "--compression 9 is out of range"}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

TEST(RawOutput, NeedsRawAndThenIgnoresTheExtension)
{
    tool::TempDir dir;
    const testing_signals::Bytes pcm = testing_signals::SpeechLike(8000, 4);
    tool::WriteText(dir / "in.raw", std::string(pcm.begin(), pcm.end()));
    // Without --raw the .raw name alone is refused as a usage error. The second run changes this
    // by adding the option and names its output .wav.
    const tool::Result refused = tool::RunTool({(dir / "in.raw").string(), (dir / "out.raw").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("needs --raw"), std::string::npos) << refused.err;
    const tool::Result raw = tool::RunTool({"-q", "--raw", (dir / "in.raw").string(), (dir / "out.wav").string()});
    ASSERT_EQ(raw.status, 0) << raw.err;
    // At normal speed the length stays at 16000 bytes, so any WAV header would show as extra size.
    EXPECT_EQ(tool::ReadText(dir / "out.wav").size(), pcm.size());  // headerless, whatever the name
}

}  // namespace
