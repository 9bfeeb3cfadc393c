// Headerless audio at any rate, channel count and sample format
// (--raw-rate, --raw-channels, --raw-format), on either side or both.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

// One headerless layout, named the way the tool takes it and the way libsndfile does. rawFormat,
// bits and subtype must describe the same sample type, or the files compared below would differ in
// width.
struct LayoutCase {
    const char* name;
    int rate;
    int channels;
    const char* rawFormat;  // as --raw-format takes it
    const char* bits;       // the same samples as --bits takes them
    int subtype;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

// Interleaved float frames, each channel its own tone, between 16-bit steps.
std::vector<float> Tones(std::size_t frames, int rate, int channels)
{
    std::vector<float> x(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < channels; ++ch) {
            const double t = static_cast<double>(f) / rate;
            // Channel 0 is at 150 Hz, channel 1 at 220 and channel 2 at 290, so swapped channels
            // show. The offset of 3e-6 per channel is about a tenth of a 16-bit step (1/32768,
            // near 3.05e-5).
            x[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] =
                static_cast<float>(0.3 * std::sin(2 * M_PI * (150.0 + 70.0 * ch) * t) + 3e-6 * ch);
        }
    }
    return x;
}

class RawLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    // Writes the same samples at the same width twice, once with a WAV header and once bare, so
    // that differences in the tool's output can come only from how the input was described. The 77
    // frames beyond one second keep the length from being a round number.
    void SetUp() override
    {
        const LayoutCase& c = GetParam();
        const std::vector<float> x = Tones(static_cast<std::size_t>(c.rate) + 77, c.rate, c.channels);
        tool::WriteFloatAudio(wav_, x, c.rate, c.channels, SF_FORMAT_WAV | c.subtype);
        tool::WriteFloatAudio(raw_, x, c.rate, c.channels, RawFormat());
    }

    int RawFormat() const { return SF_FORMAT_RAW | GetParam().subtype | SF_ENDIAN_LITTLE; }

    // The full description of the headerless side. The tests put it in front of their own options
    // and add the paths last.
    std::vector<std::string> Described() const
    {
        const LayoutCase& c = GetParam();
        return {"--raw-rate", std::to_string(c.rate), "--raw-channels", std::to_string(c.channels), "--raw-format",
                c.rawFormat};
    }

    // Members are initialised in the order of their declaration, so dir_ has to stay above the two
    // paths built from it.
    tool::TempDir dir_;
    fs::path wav_ = dir_ / "in.wav";
    fs::path raw_ = dir_ / "in.raw";
};

// Headerless in and out gives what the same samples in a WAV file give, at
// their rate, channels and width; --raw-in and --raw-out each do one side.
TEST_P(RawLayout, EitherSideHeaderlessGivesWhatAWavFileGives)
{
    const LayoutCase& c = GetParam();
    std::vector<std::string> both = Described();
    both.insert(both.end(), {"-q", "-s", "1.5", "--raw", raw_.string(), (dir_ / "both.raw").string()});
    ASSERT_EQ(tool::RunTool(both).status, 0);
    std::vector<std::string> in = Described();
    // The output is a WAV file here, so --bits sets its width while the --raw options describe the
    // input.
    in.insert(in.end(), {"-q", "-s", "1.5", "--bits", c.bits, "--raw-in"});
    in.insert(in.end(), {raw_.string(), (dir_ / "in-only.wav").string()});
    const tool::Result inOnly = tool::RunTool(in);
    ASSERT_EQ(inOnly.status, 0) << inOnly.err;
    // Rate and channel count are left out, as the WAV input's header supplies them; only the
    // sample format has to be chosen.
    const tool::Result outOnly = tool::RunTool(
        {"-q", "-s", "1.5", "--raw-out", "--raw-format", c.rawFormat, wav_.string(), (dir_ / "out-only.raw").string()});
    ASSERT_EQ(outOnly.status, 0) << outOnly.err;
    const tool::Result neither =
        tool::RunTool({"-q", "-s", "1.5", "--bits", c.bits, wav_.string(), (dir_ / "wav.wav").string()});
    ASSERT_EQ(neither.status, 0) << neither.err;

    const std::vector<float> expected = tool::ReadFloatAudio(dir_ / "wav.wav");
    // Two empty outputs would compare equal, so the reference must hold samples before the others
    // are held against it.
    ASSERT_FALSE(expected.empty());
    // A bare file says nothing of itself, so the reader is given the rate, channels and format
    // that a WAV header would hold.
    EXPECT_EQ(tool::ReadFloatAudio(dir_ / "both.raw", nullptr, c.rate, c.channels, RawFormat()), expected);
    EXPECT_EQ(tool::ReadFloatAudio(dir_ / "out-only.raw", nullptr, c.rate, c.channels, RawFormat()), expected);
    EXPECT_EQ(tool::ReadFloatAudio(dir_ / "in-only.wav"), expected);
    // The bytes are compared as well, because a float carries 24 significant bits and could hide a
    // difference in the lowest bits of s32 samples.
    EXPECT_EQ(tool::ReadText(dir_ / "both.raw"), tool::ReadText(dir_ / "out-only.raw"));
}

// As arecord | lentavo | aplay: a FIFO in, a FIFO out, the same bytes as
// from a file.
TEST_P(RawLayout, FromOneFifoIntoAnotherGivesTheFilesOutput)
{
    std::vector<std::string> args = Described();
    args.insert(args.end(), {"-q", "-s", "0.8", "--raw"});
    std::vector<std::string> fromFile = args;
    fromFile.insert(fromFile.end(), {raw_.string(), (dir_ / "file.raw").string()});
    ASSERT_EQ(tool::RunTool(fromFile).status, 0);

    const fs::path fifoIn = dir_ / "capture";
    const fs::path fifoOut = dir_ / "playback";
    ASSERT_EQ(mkfifo(fifoIn.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifoOut.c_str(), 0600), 0);
    // Opening a FIFO waits for its other end, so the reader (cat) and the writer (dd) go to the
    // background before the tool starts. Blocks of 1000 bytes can end inside a frame: stereo s24
    // has 6-byte frames, and 1000 is 166 of them and 4 bytes over. With set -e a failing tool ends
    // the shell with its status, and the final wait lets cat finish fifo.raw before it is read.
    std::string command = "set -e; cat '" + fifoOut.string() + "' > '" + (dir_ / "fifo.raw").string() + "' & " +
                          "dd status=none bs=1000 if='" + raw_.string() + "' of='" + fifoIn.string() + "' & '" +
                          LENTAVO_TOOL_PATH + "'";
    for (const std::string& a : args) {
        // The single quotes keep the shell from splitting an argument, which holds as long as no
        // argument contains a single quote itself.
        command += " '" + a + "'";
    }
    command += " '" + fifoIn.string() + "' '" + fifoOut.string() + "'; wait";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(tool::ReadText(dir_ / "fifo.raw"), tool::ReadText(dir_ / "file.raw"));
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. The frame sizes run from 2 bytes (slin16) to 12 (three float channels).
INSTANTIATE_TEST_SUITE_P(Layouts, RawLayout,
                         ::testing::Values(LayoutCase{"slin16", 16000, 1, "s16", "16", SF_FORMAT_PCM_16},
                                           LayoutCase{"s16_44k_stereo", 44100, 2, "s16", "16", SF_FORMAT_PCM_16},
                                           LayoutCase{"s24_48k_stereo", 48000, 2, "s24", "24", SF_FORMAT_PCM_24},
                                           LayoutCase{"s32_11k_mono", 11025, 1, "s32", "32", SF_FORMAT_PCM_32},
                                           LayoutCase{"f32_22k_3ch", 22050, 3, "f32", "float", SF_FORMAT_FLOAT}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// --raw alone keeps its meaning: 8 kHz mono 16-bit, with either engine.
TEST(RawDefaults, PlainRawIsEightKilohertzMonoSixteenBit)
{
    tool::TempDir dir;
    const testing_signals::Bytes pcm = testing_signals::SpeechLike(12000, 9);
    tool::WriteText(dir / "in.raw", std::string(pcm.begin(), pcm.end()));
    tool::WriteAudio(dir / "in.wav", pcm, 8000, 1);
    // The second entry selects the native engine: -q is passed anyway, so repeating it changes no
    // engine setting, while an empty string would reach the tool as an argument.
    for (const char* engine : {"--classic", "-q"}) {
        ASSERT_EQ(
            tool::RunTool({engine, "-q", "-s", "1.5", "--raw", (dir / "in.raw").string(), (dir / "a.raw").string()})
                .status,
            0);
        ASSERT_EQ(tool::RunTool({engine, "-q", "-s", "1.5", "--raw-out", "--raw-format", "s16",
                                 (dir / "in.wav").string(), (dir / "b.raw").string()})
                      .status,
                  0);
        EXPECT_EQ(tool::ReadText(dir / "a.raw"), tool::ReadText(dir / "b.raw")) << engine;
        // 12000 samples at speed 1.5 are 8000 samples of two bytes. The fixed size also rules out
        // two equal but wrong outputs, such as two empty ones.
        EXPECT_EQ(tool::ReadText(dir / "a.raw").size(), 8000u * 2u) << engine;
    }
}

}  // namespace
