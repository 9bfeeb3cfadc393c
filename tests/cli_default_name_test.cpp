// Without OUTPUT the output is INPUT-<speed>x.EXT beside INPUT, and an
// existing file of that name is never written over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// One run of the tool; name labels the case in test names and failure messages.
struct NameCase {
    const char* name;
    std::vector<std::string> options;
    const char* input;     // inside the test's directory
    const char* expected;  // the output's name there
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in NameCase's namespace;
// without it a failure would dump the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class DefaultOutputName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DefaultOutputName, IsTheInputsNameWithTheSpeedBesideIt)
{
    const NameCase& c = GetParam();
    tool::TempDir dir;
    // For talks/monday.wav this makes talks; for a plain name the parent is the temporary
    // directory itself.
    fs::create_directories((dir / c.input).parent_path());
    // The container follows the extension, so lecture.flac really holds FLAC data.
    tool::WriteAudio(dir / c.input, testing_signals::SpeechLike(8000, 5), 8000, 1,
                     fs::path(c.input).extension() == ".flac" ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                                              : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // INPUT goes last with no OUTPUT after it, which leaves the tool to choose the name.
    std::vector<std::string> args = c.options;
    args.push_back((dir / c.input).string());
    const tool::Result r = tool::RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("writing " + (dir / c.expected).string()), std::string::npos) << r.err;
    EXPECT_FALSE(tool::ReadAudio(dir / c.expected).pcm.empty());
}

// Stretching to 2 times the length is speed 1 / 2, hence 0.5x; a speed map has no single speed to
// put in the name. Case names become test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, DefaultOutputName,
    ::testing::Values(NameCase{"speed", {"-s", "1.5"}, "talk.wav", "talk-1.5x.wav"},
                      NameCase{"stretch", {"-t", "2"}, "lecture.flac", "lecture-0.5x.flac"},
                      NameCase{"natural_speed", {}, "call.wav", "call-1x.wav"},
                      NameCase{"in_a_directory", {"--speed", "0.75"}, "talks/monday.wav", "talks/monday-0.75x.wav"},
                      NameCase{"speed_map", {"-s", "1@0,1.5@0.5"}, "talk.wav", "talk-speedmap.wav"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(DefaultOutputName, NeverWritesOverAnExistingFile)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "talk.wav", testing_signals::SpeechLike(8000, 5), 8000, 1);
    // Text that is not audio, so that even a partial overwrite would show in the final comparison.
    tool::WriteText(dir / "talk-1.5x.wav", "PRECIOUS");
    const tool::Result r = tool::RunTool({"-s", "1.5", (dir / "talk.wav").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("talk-1.5x.wav: exists; give an OUTPUT name"), std::string::npos) << r.err;
    EXPECT_EQ(tool::ReadText(dir / "talk-1.5x.wav"), "PRECIOUS");
}

}  // namespace
