// Opus and MP3 take only some sample rates: input at another is resampled
// to one they take (Opus 48 kHz, MP3 the nearest), with a note.
#include <gtest/gtest.h>

#include <string>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool once per table row on one second of generated mono audio and checks its exit
// status, its messages and the rate of the file it wrote. Whether the resampling note must appear
// follows from comparing a row's two rates, so a row with equal rates tests that nothing is
// announced. The extension picks the encoder through the output path, and the row's name becomes
// the test's suffix.
struct RateCase {
    const char* name;
    int inputRate;
    const char* extension;
    int outputRate;  // as libsndfile reads the output back
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RateCase; without it a failure shows the row as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.name;
}

class EncoderRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(EncoderRate, InputAtARateTheEncoderRefusesIsResampledWithANote)
{
    const RateCase& c = GetParam();
    tool::TempDir dir;
    const fs::path in = dir / "in.wav";
    const fs::path out = dir / (std::string("out.") + c.extension);
    tool::WriteAudio(in, testing_signals::SpeechLike(static_cast<std::size_t>(c.inputRate), 6), c.inputRate, 1);
    const tool::Result r = tool::RunTool({"-s", "1.25", in.string(), out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const bool resampled = c.inputRate != c.outputRate;
    const std::string note =
        "takes no " + std::to_string(c.inputRate) + " Hz; resampling to " + std::to_string(c.outputRate) + " Hz for it";
    // Checks both directions: for 44100 to 48000 the text must be there, for 16000 to 16000 it
    // must not.
    EXPECT_EQ(r.err.find(note) != std::string::npos, resampled) << r.err;
    const std::string layout = std::to_string(c.outputRate) + " Hz mono), speed";
    EXPECT_NE(r.err.find(layout), std::string::npos) << r.err;
    const tool::Audio audio = tool::ReadAudio(out);
    EXPECT_EQ(audio.rate, c.outputRate);
    EXPECT_FALSE(audio.pcm.empty());
}

// The MP3 rows pin down "nearest": 47000 is 1000 from 48000 but 2900 from 44100, while 46000 is
// 1900 from 44100 and 2000 from 48000.
INSTANTIATE_TEST_SUITE_P(Rates, EncoderRate,
                         ::testing::Values(RateCase{"opus_from_44k", 44100, "opus", 48000},
                                           RateCase{"opus_from_22k", 22050, "opus", 48000},
                                           RateCase{"opus_at_16k_kept", 16000, "opus", 16000},
                                           RateCase{"mp3_from_11000", 11000, "mp3", 11025},
                                           RateCase{"mp3_from_47000", 47000, "mp3", 48000},
                                           RateCase{"mp3_from_46000", 46000, "mp3", 44100},
                                           RateCase{"mp3_at_22k_kept", 22050, "mp3", 22050}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace
