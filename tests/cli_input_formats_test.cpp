// Every input format comes out at its own level, from a file or a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

using testing_signals::Bytes;
namespace fs = std::filesystem;

struct FormatCase {
    const char* name;
    const char* extension;
    int format;
    int rate;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

std::int32_t Peak(const Bytes& pcm)
{
    std::int32_t peak = 0;
    for (std::size_t j = 0; j < pcm.size() / 2; ++j) {
        peak = std::max(peak, std::abs(testing_signals::GetSample(pcm, j)));
    }
    return peak;
}

class InputFormat : public ::testing::TestWithParam<FormatCase> {
protected:
    void SetUp() override
    {
        const FormatCase& c = GetParam();
        const Bytes speech = testing_signals::SpeechLike(static_cast<std::size_t>(2 * c.rate), 5);
        tool::WriteAudio(dir_ / "pcm16.wav", speech, c.rate, 1);
        tool::WriteAudio(dir_ / (std::string("in.") + c.extension), speech, c.rate, 1, c.format);
        const tool::Result r =
            tool::RunTool({"-q", "-s", "1.5", (dir_ / "pcm16.wav").string(), (dir_ / "ref.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        reference_ = tool::ReadAudio(dir_ / "ref.wav").pcm;
        ASSERT_GT(Peak(reference_), 5000);
    }
    fs::path Input() const { return dir_ / (std::string("in.") + GetParam().extension); }

    tool::TempDir dir_;
    Bytes reference_;  // the output for the same audio as 16-bit PCM WAV
};

// 8 kHz mono was read with sf_read_short, which gives float samples unscaled:
// float and double input came out near silent (peak 0.00003 of full scale).
TEST_P(InputFormat, FromAFileGivesTheOutputOf16BitPcm)
{
    const tool::Result r = tool::RunTool({"-q", "-s", "1.5", Input().string(), (dir_ / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool::ReadAudio(dir_ / "out.wav").pcm, reference_);
}

// libsndfile seeks in most formats and lost sync on a pipe ("flac decoder
// lost sync"); such input is now kept in a temporary file first.
TEST_P(InputFormat, FromAPipeGivesTheSameAsFromAFile)
{
    const tool::Result r = tool::RunBetweenPipes({"-q", "-s", "1.5", "-", "-"}, Input());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(tool::ReadAudioBytes(r.out).pcm, reference_);
}

INSTANTIATE_TEST_SUITE_P(Formats, InputFormat,
                         ::testing::Values(FormatCase{"wav_float_8k", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000},
                                           FormatCase{"wav_double_8k", "wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000},
                                           FormatCase{"au_float_8k", "au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 8000},
                                           FormatCase{"caf_double_8k", "caf", SF_FORMAT_CAF | SF_FORMAT_DOUBLE, 8000},
                                           FormatCase{"wav_pcm24_8k", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 8000},
                                           FormatCase{"wav_pcm32_8k", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 8000},
                                           FormatCase{"aiff_pcm24_8k", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 8000},
                                           FormatCase{"flac_pcm16_8k", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000},
                                           FormatCase{"wav_float_16k", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000},
                                           FormatCase{"flac_pcm24_16k", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                                                      16000},
                                           FormatCase{"w64_pcm32_44k", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 44100}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
