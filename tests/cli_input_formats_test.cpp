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
    // --bits 16: compared with the 16-bit input's output (without it a wider
    // input keeps its width).
    const tool::Result r =
        tool::RunTool({"-q", "-s", "1.5", "--bits", "16", Input().string(), (dir_ / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tool::ReadAudio(dir_ / "out.wav").pcm, reference_);
}

// libsndfile seeks in most formats and lost sync on a pipe ("flac decoder
// lost sync"); such input is now kept in a temporary file first.
TEST_P(InputFormat, FromAPipeGivesTheSameAsFromAFile)
{
    const tool::Result r = tool::RunBetweenPipes({"-q", "-s", "1.5", "--bits", "16", "-", "-"}, Input());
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

struct CutCase {
    const char* name;
    const char* extension;
    int format;
    std::size_t keptBytes;  // of the whole file; 0: all but the last byte
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.name;
}

class CutShortInput : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override
    {
        const CutCase& c = GetParam();
        const fs::path whole = dir_ / (std::string("whole.") + c.extension);
        tool::WriteAudio(whole, testing_signals::SpeechLike(16000, 15), 8000, 1, c.format);
        const std::string bytes = tool::ReadText(whole);
        const std::size_t kept = c.keptBytes != 0 ? c.keptBytes : bytes.size() - 1;
        tool::WriteText(Input(), bytes.substr(0, kept));
        // What the cut file still holds, as libsndfile decodes it; where it
        // refuses the file, the 16-bit samples after the header that are left.
        there_ = tool::ReadAudio(Input()).pcm.size();
        if (there_ == 0 && (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
            there_ = (kept - (bytes.size() - 32000)) & ~std::size_t{1};
        }
        ASSERT_GT(there_, 0u);
        ASSERT_LT(there_, 32000u);
        const tool::Result r = tool::RunTool({"-q", whole.string(), (dir_ / "whole-out.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "a whole file is not cut short";
    }
    fs::path Input() const { return dir_ / (std::string("cut.") + GetParam().extension); }
    void ExpectProcessedWithAWarning(const tool::Result& r, const std::string& shown, const Bytes& out) const
    {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("lentavo: warning: " + shown + ": cut short: the file ends after "), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(out.size(), there_);
    }

    tool::TempDir dir_;
    std::size_t there_ = 0;  // bytes of 16-bit samples
};

// Only a WAV file's cut was noticed (in libsndfile's log); AIFF, AU, RF64,
// W64 and WAV on a pipe went silently, and a FLAC file one byte short failed
// with "flac decoder lost sync".
TEST_P(CutShortInput, IsProcessedAsFarAsItGoesWithAWarningFromAFileOrAPipe)
{
    const tool::Result file = tool::RunTool({"-q", Input().string(), (dir_ / "out.wav").string()});
    ExpectProcessedWithAWarning(file, Input().string(), tool::ReadAudio(dir_ / "out.wav").pcm);
    const tool::Result piped = tool::RunBetweenPipes({"-q", "-", "-"}, Input());
    ExpectProcessedWithAWarning(piped, "standard input", tool::ReadAudioBytes(piped.out).pcm);
}

INSTANTIATE_TEST_SUITE_P(Formats, CutShortInput,
                         ::testing::Values(CutCase{"wav", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000},
                                           CutCase{"wav_float", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 40000},
                                           CutCase{"aiff", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 20000},
                                           CutCase{"au", "au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 20000},
                                           CutCase{"rf64", "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 20000},
                                           CutCase{"w64", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 20000},
                                           CutCase{"w64_pcm24", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 30001},
                                           // libsndfile refused the cut file: "malformed".
                                           CutCase{"caf", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 20000},
                                           CutCase{"flac_one_byte_short", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
                                           CutCase{"flac_half", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 12000},
                                           CutCase{"mp3", "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2500}),
                         [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Every format cut at several points in its header: each run ends (a 30-byte
// 8SVX file kept libsndfile reading its header to the length claimed for
// it, 2^40 bytes), with status 0 or 2 and at most a line or two.
TEST(CutHeader, EndsPromptlyWithOneClearLine)
{
    tool::TempDir dir;
    const int formats[] = {
        SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,        SF_FORMAT_AU | SF_FORMAT_PCM_16,
        SF_FORMAT_SVX | SF_FORMAT_PCM_16, SF_FORMAT_IRCAM | SF_FORMAT_PCM_16,       SF_FORMAT_NIST | SF_FORMAT_PCM_16,
        SF_FORMAT_VOC | SF_FORMAT_PCM_16, SF_FORMAT_PAF | SF_FORMAT_PCM_16,         SF_FORMAT_W64 | SF_FORMAT_PCM_16,
        SF_FORMAT_CAF | SF_FORMAT_PCM_16, SF_FORMAT_RF64 | SF_FORMAT_PCM_16,        SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
        SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III};
    for (const int format : formats) {
#ifdef __SANITIZE_ADDRESS__
        // libsndfile 1.2 leaks its Vorbis state when it refuses a cut Ogg
        // file, which the sanitizer's leak check reports as the tool's.
        if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
            continue;
        }
#endif
        tool::WriteAudio(dir / "whole", testing_signals::SpeechLike(8000, 5), 8000, 1, format);
        const std::string bytes = tool::ReadText(dir / "whole");
        for (const std::size_t length : {1u, 5u, 13u, 30u, 45u, 60u, 100u, 200u, 500u, 1000u, 3000u}) {
            if (length >= bytes.size()) {
                continue;
            }
            tool::WriteText(dir / "cut", bytes.substr(0, length));
            tool::Child child = tool::Spawn({"-q", (dir / "cut").string(), (dir / "out.wav").string()}, false, false);
            const tool::Ending end = tool::WaitFor(child.pid, 30);
            const std::string err = tool::ReadText(child.errPath);
            fs::remove(child.errPath);
            EXPECT_FALSE(end.hung) << std::hex << format << std::dec << " cut to " << length;
            EXPECT_TRUE(end.exited && (end.code == 0 || end.code == 2)) << err;
            EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 2) << err;
            EXPECT_EQ(err.find("rror : "), std::string::npos) << err;
        }
    }
}

// A header's length may also say "unknown" (a stream's WAV) or be absent
// (Ogg): neither is a cut.
TEST(WholeInput, IsProcessedWithoutAWarning)
{
    tool::TempDir dir;
    for (const int format :
         {SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_OGG | SF_FORMAT_OPUS, SF_FORMAT_IRCAM | SF_FORMAT_PCM_16,
          SF_FORMAT_CAF | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM}) {
        const fs::path in = dir / "in.audio";
        tool::WriteAudio(in, testing_signals::SpeechLike(16000, 15),
                         format == (SF_FORMAT_OGG | SF_FORMAT_OPUS) ? 16000 : 8000, 1, format);
        for (const tool::Result& r : {tool::RunTool({"-q", in.string(), (dir / "out.wav").string()}),
                                      tool::RunBetweenPipes({"-q", "-", "-"}, in)}) {
            EXPECT_EQ(r.status, 0) << std::hex << format << ": " << r.err;
            EXPECT_EQ(r.err, "") << std::hex << format;
        }
    }
}

}  // namespace
