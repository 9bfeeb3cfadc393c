// The output's format follows its extension, from an explicit list.
#include <gtest/gtest.h>

#include <string>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

struct ExtensionCase {
    const char* extension;
    int major;
    int subtype;  // 0: any
};

void PrintTo(const ExtensionCase& c, std::ostream* os)
{
    *os << c.extension;
}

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
    void SetUp() override { tool::WriteAudio(dir_ / "in.wav", testing_signals::SpeechLike(16000, 9), 8000, 1); }
    tool::TempDir dir_;
};

// The format was looked up among libsndfile's majors by extension and fell
// back to WAV: .ogg, .opus and .mp3 got WAV bytes.
TEST_P(OutputExtension, WritesTheFormatItNames)
{
    const ExtensionCase& c = GetParam();
    if (c.subtype != 0 && !LibsndfileWrites(c.major | c.subtype)) {
        GTEST_SKIP() << "this libsndfile does not write ." << c.extension;
    }
    const fs::path out = dir_ / (std::string("out.") + c.extension);
    const tool::Result r = tool::RunTool({"-q", (dir_ / "in.wav").string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const tool::Audio audio = tool::ReadAudio(out);
    EXPECT_EQ(audio.format & SF_FORMAT_TYPEMASK, c.major) << std::hex << audio.format;
    if (c.subtype != 0) {
        EXPECT_EQ(audio.format & SF_FORMAT_SUBMASK, c.subtype) << std::hex << audio.format;
    }
    EXPECT_EQ(audio.rate, 8000);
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
        list += (list.empty() ? "." : " .") + std::string(c.extension);
    }
    return list;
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
    EXPECT_NE(r.err.find("use one of " + ListedExtensions() + " ("), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(tool::FilesContaining(dir.path(), ".lentavo-").empty());
}

INSTANTIATE_TEST_SUITE_P(Unknown, RefusedExtension, ::testing::Values("m1a", "m4a", "txt", "wave"));

TEST(RawOutput, NeedsRawAndThenIgnoresTheExtension)
{
    tool::TempDir dir;
    const testing_signals::Bytes pcm = testing_signals::SpeechLike(8000, 4);
    tool::WriteText(dir / "in.raw", std::string(pcm.begin(), pcm.end()));
    const tool::Result refused = tool::RunTool({(dir / "in.raw").string(), (dir / "out.raw").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("needs --raw"), std::string::npos) << refused.err;
    const tool::Result raw = tool::RunTool({"-q", "--raw", (dir / "in.raw").string(), (dir / "out.wav").string()});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(tool::ReadText(dir / "out.wav").size(), pcm.size());  // headerless, whatever the name
}

}  // namespace
