// --bits: the output's sample width (16, 24, 32-bit or float) where its
// format holds it; the native engine then works on float samples. Also the
// refusals of --bits and of the headerless side's description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "native_stretcher.h"
#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 22050;
constexpr int kChannels = 2;

// Interleaved float frames whose values lie between 16-bit steps, so that
// anything rounded to 16 bits on the way shows.
std::vector<float> FineSignal(std::size_t frames)
{
    std::vector<float> x(frames * kChannels);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kRate;
        // The small term, 1e-6 at most, is about a thirtieth of a 16-bit step but some eight steps
        // of 24 bits, so it is lost at 16 bits and kept at 24.
        x[kChannels * f] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220.0 * t) + 1e-6 * std::sin(t * 7.0));
        // Another pitch, level and phase than the left channel, so that channels swapped or mixed
        // would show.
        x[kChannels * f + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330.0 * t + 1.0));
    }
    return x;
}

// What the engine gives for the float samples in one call and a flush.
std::vector<float> ThroughFloatEngine(const std::vector<float>& x, double speed)
{
    // The reference for the tool's float path. Rate and channels are the file's constants, so x
    // must be interleaved stereo at kRate.
    lentavo::NativeStretcher stretcher({kRate, kChannels, lentavo::SampleFormat::kFloat32});
    EXPECT_TRUE(stretcher.SetRate(speed, lentavo::kRateSpeed));
    // The engine counts in bytes; x.size() already counts the samples of both channels, so only
    // the 4 bytes of a float are multiplied in.
    const auto n = static_cast<std::int64_t>(4 * x.size());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(stretcher.OutputBytesFor(n)));
    out.resize(static_cast<std::size_t>(stretcher.Process(x.data(), n, out.data())));
    // The tail is asked for once all input is in, since it is what the engine still holds at that
    // point. Leaving it out would make the result shorter than the tool's file.
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(stretcher.FlushBytes()));
    stretcher.Flush(tail.data());
    out.insert(out.end(), tail.begin(), tail.end());
    // The engine's bytes are copied into floats rather than read through a cast pointer. The byte
    // count has to be a multiple of 4, as the division rounds down while memcpy copies all of out.
    std::vector<float> y(out.size() / 4);
    std::memcpy(y.data(), out.data(), out.size());
    return y;
}

// x rounded to bits (ties to even), clamped, as libsndfile reads such a
// sample back as float.
float AtWidth(float x, int bits)
{
    const double scale = std::ldexp(1.0, bits - 1);
    // At 16 bits the scale is 32768: 2.5 steps round to 2, and 1.0 becomes 32768, which is clamped
    // to 32767 and comes back as about 0.99997. The work is done in double because at 32 bits the
    // upper limit, 2147483647, has no exact float value. nearbyint follows the current rounding
    // mode, which is ties to even by default.
    const double v = std::min(std::max(std::nearbyint(static_cast<double>(x) * scale), -scale), scale - 1.0);
    // At 32 bits this cast may round once more, as a float has 24 significant bits.
    return static_cast<float>(v / scale);
}

// One output file type and width. bits goes to the tool, extension picks the container, subtype is
// what libsndfile should report and precision is what AtWidth rounds to, so the last two have to
// agree with bits.
struct WidthCase {
    const char* name;
    const char* bits;
    const char* extension;
    int subtype;
    int precision;  // 0: float, kept as the engine gave it
};

void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gives the tests a float input file and the samples the tool should make of it, worked out by
// running the engine directly and rounding the result afterwards.
class SampleWidth : public ::testing::TestWithParam<WidthCase> {
protected:
    void SetUp() override
    {
        // The input is float so that nothing is rounded before the engine sees it.
        tool::WriteFloatAudio(input_, FineSignal(kRate + 123), kRate, kChannels, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }

    // The input is read back from the file, so that engine and tool start from the same samples.
    // The speed of 1.5 is also written out in the tests' -s option; change them together.
    std::vector<float> Expected() const
    {
        std::vector<float> y = ThroughFloatEngine(tool::ReadFloatAudio(input_), 1.5);
        if (GetParam().precision != 0) {
            for (float& v : y) {
                v = AtWidth(v, GetParam().precision);
            }
        }
        return y;
    }

    // Declared before input_, whose initialiser uses it.
    tool::TempDir dir_;
    fs::path input_ = dir_ / "in.wav";
};

TEST_P(SampleWidth, AFileHoldsTheFloatEnginesOutputAtTheWidthAskedFor)
{
    const WidthCase& c = GetParam();
    const fs::path out = dir_ / (std::string("out.") + c.extension);
    const tool::Result r = tool::RunTool({"-q", "-s", "1.5", "--bits", c.bits, input_.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    int format = 0;
    const std::vector<float> got = tool::ReadFloatAudio(out, &format);
    // The mask leaves the sample type alone; the container and byte order bits would differ from
    // case to case.
    EXPECT_EQ(format & SF_FORMAT_SUBMASK, c.subtype);
    // Exact equality is meant: the file's samples must be the engine's values rounded once to the
    // width, with no tolerance.
    EXPECT_EQ(got, Expected());
}

// A WAV on a pipe gets a streaming header of the same width and the same
// samples.
class SampleWidthOnAPipe : public SampleWidth {};

// The fixture is derived, not reused, because a parameterised suite runs with all the values given
// to its fixture, and these tests take WAV cases only.
TEST_P(SampleWidthOnAPipe, AWavHoldsTheSameAsAFile)
{
    const WidthCase& c = GetParam();
    const tool::Result r = tool::RunBetweenPipes({"-q", "-s", "1.5", "--bits", c.bits, "-", "-"}, input_);
    ASSERT_EQ(r.status, 0) << r.err;
    // The piped bytes are put in a file so that libsndfile can open them by name.
    const fs::path copy = dir_ / "piped.wav";
    tool::WriteText(copy, r.out);
    SF_INFO info{};
    SNDFILE* f = sf_open(copy.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
    // The buffer has 64 samples more than expected, so surplus output would make got longer and
    // fail the comparison instead of being cut off. The size must remain a whole number of stereo
    // frames, as libsndfile requires of sf_read_float, and 64 is even. The count read sets the
    // final size, not the header's frame count.
    std::vector<float> got(Expected().size() + 64);
    got.resize(static_cast<std::size_t>(sf_read_float(f, got.data(), static_cast<sf_count_t>(got.size()))));
    sf_close(f);
    EXPECT_EQ(got, Expected());
}

// FLAC appears at 24 bits only, since wider samples and float are among the refusals tested
// further down.
INSTANTIATE_TEST_SUITE_P(Widths, SampleWidth,
                         ::testing::Values(WidthCase{"wav_float", "float", "wav", SF_FORMAT_FLOAT, 0},
                                           WidthCase{"wav_24", "24", "wav", SF_FORMAT_PCM_24, 24},
                                           WidthCase{"wav_32", "32", "wav", SF_FORMAT_PCM_32, 32},
                                           WidthCase{"flac_24", "24", "flac", SF_FORMAT_PCM_24, 24},
                                           WidthCase{"aiff_32", "32", "aiff", SF_FORMAT_PCM_32, 32},
                                           WidthCase{"caf_float", "float", "caf", SF_FORMAT_FLOAT, 0},
                                           WidthCase{"w64_24", "24", "w64", SF_FORMAT_PCM_24, 24}),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Widths, SampleWidthOnAPipe,
                         ::testing::Values(WidthCase{"wav_float", "float", "wav", SF_FORMAT_FLOAT, 0},
                                           WidthCase{"wav_24", "24", "wav", SF_FORMAT_PCM_24, 24},
                                           WidthCase{"wav_32", "32", "wav", SF_FORMAT_PCM_32, 32}),
                         [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// --bits 16, and the classic engine at any width, give today's 16-bit
// samples: the same bytes as without --bits, widened exactly.
TEST(SampleWidth16, SixteenBitsAndTheClassicEngineKeepTheirSamples)
{
    tool::TempDir dir;
    // The native engine keeps a 16-bit input's width, the classic engine
    // writes 16 bits whatever it is given.
    const fs::path in16 = dir / "in16.wav";
    const fs::path inFloat = dir / "in.wav";
    tool::WriteFloatAudio(in16, FineSignal(8000), kRate, kChannels, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    tool::WriteFloatAudio(inFloat, FineSignal(8000), kRate, kChannels, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The empty list stands for the native engine, the default, and the code below tells the two
    // engines apart by engine.empty().
    for (const std::vector<std::string>& engine : {std::vector<std::string>{}, {"--classic"}}) {
        // The native engine would keep a float input as float, so its plain run needs 16-bit input
        // to be comparable with --bits 16. The classic engine gets the float file to show that its
        // samples are 16-bit even then.
        const fs::path in = engine.empty() ? in16 : inFloat;
        std::vector<std::string> plain = engine;
        plain.insert(plain.end(), {"-q", "-s", "1.5", in.string(), (dir / "plain.wav").string()});
        ASSERT_EQ(tool::RunTool(plain).status, 0);
        for (const char* bits : {"16", "24", "float"}) {
            if (engine.empty() && std::string(bits) != "16") {
                continue;  // the native engine works in float then
            }
            std::vector<std::string> wide = engine;
            wide.insert(wide.end(), {"-q", "-s", "1.5", "--bits", bits, in.string(), (dir / "wide.wav").string()});
            const tool::Result r = tool::RunTool(wide);
            ASSERT_EQ(r.status, 0) << r.err;
            // Read as float, a 16-bit sample k is k/32768 whether stored in 16 bits, 24 bits or
            // float, so widening alone must leave these values equal.
            EXPECT_EQ(tool::ReadFloatAudio(dir / "wide.wav"), tool::ReadFloatAudio(dir / "plain.wav")) << bits;
            if (std::string(bits) == "16") {
                // Here the width is the one the plain run has as well, so the files must match as
                // a whole, header included.
                EXPECT_EQ(tool::ReadText(dir / "wide.wav"), tool::ReadText(dir / "plain.wav"));
            }
        }
    }
}

// Without --bits a PCM output keeps the input's width where its format holds
// it (24 bits where FLAC holds no wider), and is what --bits gives for that
// width; the classic engine stays 16-bit.
struct DefaultWidthCase {
    const char* name;
    // Container and sample type together, as libsndfile combines them.
    int inputFormat;
    const char* outExtension;
    // Options that pick the engine; empty for the native one.
    std::vector<std::string> engine;
    int subtype;       // of the output without --bits
    const char* bits;  // the --bits that gives the same output
};

void PrintTo(const DefaultWidthCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultWidth : public ::testing::TestWithParam<DefaultWidthCase> {};

TEST_P(DefaultWidth, KeepsTheInputsWidthWhereTheFormatHoldsIt)
{
    const DefaultWidthCase& c = GetParam();
    tool::TempDir dir;
    // The extension names no audio format, so the tool has to take the input's format from the
    // file's content.
    const fs::path in = dir / "in.in";
    tool::WriteFloatAudio(in, FineSignal(4000), kRate, kChannels, c.inputFormat);
    const fs::path kept = dir / (std::string("kept.") + c.outExtension);
    const fs::path chosen = dir / (std::string("chosen.") + c.outExtension);
    std::vector<std::string> plain = c.engine;
    plain.insert(plain.end(), {"-q", "-s", "1.5", in.string(), kept.string()});
    // The same command as the plain one but for --bits and the output's name, so a difference in
    // samples can only come from the chosen width.
    std::vector<std::string> explicitBits = c.engine;
    explicitBits.insert(explicitBits.end(), {"-q", "-s", "1.5", "--bits", c.bits, in.string(), chosen.string()});
    const tool::Result r = tool::RunTool(plain);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tool::RunTool(explicitBits).status, 0);
    int format = 0;
    const std::vector<float> out = tool::ReadFloatAudio(kept, &format);
    EXPECT_EQ(format & SF_FORMAT_SUBMASK, c.subtype);
    // The subtype alone would not show how the samples were made; equal values show that the
    // default and the explicit width lead to the same result.
    EXPECT_EQ(out, tool::ReadFloatAudio(chosen));
}

// Three cases do not keep the input's type: double comes out as float, float into FLAC as 24 bits,
// and the classic engine turns 24 bits into 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultWidth,
    ::testing::Values(
        DefaultWidthCase{"pcm24_to_wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", {}, SF_FORMAT_PCM_24, "24"},
        DefaultWidthCase{"pcm32_to_w64", SF_FORMAT_WAV | SF_FORMAT_PCM_32, "w64", {}, SF_FORMAT_PCM_32, "32"},
        DefaultWidthCase{"float_to_aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "aiff", {}, SF_FORMAT_FLOAT, "float"},
        DefaultWidthCase{"double_to_wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "wav", {}, SF_FORMAT_FLOAT, "float"},
        DefaultWidthCase{"float_to_flac", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "flac", {}, SF_FORMAT_PCM_24, "24"},
        DefaultWidthCase{"pcm16_to_wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", {}, SF_FORMAT_PCM_16, "16"},
        DefaultWidthCase{
            "classic_pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", {"--classic"}, SF_FORMAT_PCM_16, "16"}));

// One refused command. The cases expect status 1 where the options are wrong or clash among
// themselves, and 2 where they do not fit the output's format or the input's channel count.
// message is a part of the error text, not the whole of it.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // before INPUT OUTPUT
    const char* output;
    int status;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class SampleWidthRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SampleWidthRefused, FailsWithAClearLineAndWritesNothing)
{
    const RefusalCase& c = GetParam();
    tool::TempDir dir;
    const fs::path in = dir / "in.wav";
    // Stereo on purpose: the case with --raw-channels 1 needs an input whose channel count is
    // another. The 8000 samples make 4000 frames.
    tool::WriteAudio(in, testing_signals::SpeechLike(8000, 3), 8000, 2);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {in.string(), (dir / c.output).string()});
    const tool::Result r = tool::RunTool(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The directory is new for each case, so a file found here can only come from this run.
    EXPECT_FALSE(fs::exists(dir / c.output));
}

// The output's extension matters here: the FLAC and MP3 refusals depend on it, while the others
// are about the options or the input.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SampleWidthRefused,
    ::testing::Values(
        RefusalCase{"flac_32", {"--bits", "32"}, "out.flac", 2, "FLAC does not hold 32-bit samples"},
        RefusalCase{"flac_float", {"--bits", "float"}, "out.flac", 2, "FLAC does not hold float"},
        RefusalCase{"mp3", {"--bits", "24"}, "out.mp3", 2, "--bits goes with formats that hold PCM"},
        RefusalCase{"raw", {"--raw", "--bits", "24"}, "out.raw", 1, "--bits does not go with --raw"},
        RefusalCase{"twelve", {"--bits", "12"}, "out.wav", 1, "--bits takes 16, 24, 32 or float"},
        RefusalCase{"twice", {"--bits", "24", "--bits", "24"}, "out.wav", 1, "give --bits only once"},
        // The headerless side's description.
        RefusalCase{"layout_without_raw", {"--raw-rate", "16000"}, "out.wav", 1, "give --raw, --raw-in or --raw-out"},
        RefusalCase{"classic_at_16k",
                    {"--classic", "--raw", "--raw-rate", "16000"},
                    "out.raw",
                    1,
                    "--classic takes headerless"},
        RefusalCase{
            "classic_stereo", {"--classic", "--raw-in", "--raw-channels", "2"}, "out.wav", 1, "8000 Hz mono only"},
        RefusalCase{
            "bad_raw_format", {"--raw", "--raw-format", "u8"}, "out.raw", 1, "--raw-format takes s16, s24, s32 or f32"},
        RefusalCase{"nine_channels", {"--raw", "--raw-channels", "9"}, "out.raw", 1, "--raw-channels"},
        RefusalCase{"rate_twice",
                    {"--raw-out", "--rate", "8000", "--raw-rate", "16000"},
                    "out.raw",
                    1,
                    "give only one of --rate and --raw-rate"},
        RefusalCase{"bits_with_raw_out", {"--raw-out", "--bits", "24"}, "out.raw", 1, "--raw-format chooses"},
        RefusalCase{"channels_not_the_inputs",
                    {"--raw-out", "--raw-channels", "1"},
                    "out.raw",
                    2,
                    "not the 1 of --raw-channels"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
