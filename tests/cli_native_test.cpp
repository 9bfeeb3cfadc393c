// The default engine: the input's own rate and channels, the exact length,
// and the output of lentavo::NativeStretcher on the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "native_stretcher.h"
#include "test_signals.h"
#include "time_stretcher.h"
#include "tool_runner.h"

namespace {

using testing_signals::Bytes;

// Interleaved frames whose channels differ (each its own signal), so that a
// channel swapped or mixed shows.
Bytes MultiChannel(std::size_t frames, int channels)
{
    std::vector<Bytes> each;
    for (int ch = 0; ch < channels; ++ch) {
        each.push_back(testing_signals::SpeechLike(frames, 50 + static_cast<unsigned>(ch)));
    }
    Bytes out;
    for (std::size_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < channels; ++ch) {
            out.insert(out.end(), {each[ch][2 * f], each[ch][2 * f + 1]});
        }
    }
    return out;
}

// What the engine gives for the whole input in one call and a flush.
Bytes ThroughNativeStretcher(const Bytes& input, int rate, int channels, double value, std::int32_t mode,
                             lentavo::NativeLatency latency = lentavo::NativeLatency::kDefault)
{
    lentavo::NativeStretcher stretcher({rate, channels, lentavo::SampleFormat::kInt16}, latency);
    EXPECT_TRUE(stretcher.SetRate(value, mode));
    const auto n = static_cast<std::int64_t>(input.size());
    Bytes out(static_cast<std::size_t>(stretcher.OutputBytesFor(n)));
    const std::int64_t written = stretcher.Process(input.data(), n, out.data());
    EXPECT_GE(written, 0);
    out.resize(static_cast<std::size_t>(written));
    Bytes tail(static_cast<std::size_t>(stretcher.FlushBytes()));
    EXPECT_EQ(stretcher.Flush(tail.data()), static_cast<std::int64_t>(tail.size()));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

struct NativeCase {
    const char* name;
    int rate;
    int channels;
    int inputFormat;
    const char* inExtension;
    const char* outExtension;
    int outType;  // SF_FORMAT_* major type of the output
    const char* flag;
    const char* value;
    bool lowLatency = false;  // with --low-latency
};

void PrintTo(const NativeCase& c, std::ostream* os)
{
    *os << c.name;
}

class NativeDefault : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeDefault, KeepsRateAndChannelsAndGivesTheEnginesOutput)
{
    const NativeCase& c = GetParam();
    tool::TempDir dir;
    const std::size_t frames = static_cast<std::size_t>(c.rate) * 3 / 2 + 7;  // 1.5 s and a few frames
    const Bytes input = MultiChannel(frames, c.channels);
    const std::string in = (dir / (std::string("in.") + c.inExtension)).string();
    const std::string out = (dir / (std::string("out.") + c.outExtension)).string();
    tool::WriteAudio(in, input, c.rate, c.channels, c.inputFormat);

    // 16-bit output, whatever the input's width, to compare with the engine on
    // 16-bit samples (without --bits a wider input keeps its width).
    std::vector<std::string> args = {c.flag, c.value, "--bits", "16", in, out};
    if (c.lowLatency) {
        args.insert(args.begin(), "--low-latency");
    }
    const tool::Result r = tool::RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Nothing is converted, so there is nothing to note but the summary.
    EXPECT_EQ(r.err.find("converting"), std::string::npos) << r.err;
    const std::string layout = std::to_string(c.rate) + " Hz " +
                               (c.channels == 1 ? std::string("mono") : std::to_string(c.channels) + " channels");
    EXPECT_NE(r.err.find("(" + layout + "), speed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("native engine"), std::string::npos) << r.err;

    const tool::Audio audio = tool::ReadAudio(out);
    EXPECT_EQ(audio.rate, c.rate);
    EXPECT_EQ(audio.channels, c.channels);
    EXPECT_EQ(audio.format & SF_FORMAT_TYPEMASK, c.outType);
    EXPECT_EQ(audio.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);

    const double value = std::stod(c.value);
    const bool speed = std::string(c.flag) == "-s";
    const double factor = speed ? 1.0 / value : value;
    const auto expectedFrames = static_cast<std::size_t>(std::floor(static_cast<double>(frames) * factor + 0.5));
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(c.channels);
    EXPECT_EQ(audio.pcm.size(), expectedFrames * frameBytes);
    EXPECT_EQ(audio.pcm, ThroughNativeStretcher(
                             input, c.rate, c.channels, value, speed ? lentavo::kRateSpeed : lentavo::kRateStretch,
                             c.lowLatency ? lentavo::NativeLatency::kLow : lentavo::NativeLatency::kDefault));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NativeDefault,
    ::testing::Values(
        NativeCase{"flac_44k_stereo", 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac", "flac", SF_FORMAT_FLAC, "-s",
                   "1.5"},
        NativeCase{"wav_16k_mono", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "wav", SF_FORMAT_WAV, "-s",
                   "0.7"},
        NativeCase{"wav_8k_mono", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "wav", SF_FORMAT_WAV, "-s", "1.33"},
        // Float input keeps its channels on the converting path too.
        NativeCase{"float_48k_8ch", 48000, 8, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav", "caf", SF_FORMAT_CAF, "-t",
                   "1.25"},
        NativeCase{"pcm24_192k_stereo", 192000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", "aiff", SF_FORMAT_AIFF,
                   "-s", "2"},
        // The writer's buffer of 32768 samples held no whole number of 6 or
        // 3 channel frames, and libsndfile refused its first write.
        NativeCase{"pcm24_96k_6ch", 96000, 6, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "aiff", "w64", SF_FORMAT_W64, "-s",
                   "1.3"},
        NativeCase{"flac_11k_3ch", 11025, 3, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac", "flac", SF_FORMAT_FLAC, "-s",
                   "0.9"},
        NativeCase{"edges_fast", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "wav", SF_FORMAT_WAV, "-s", "10"},
        NativeCase{"edges_slow", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "wav", SF_FORMAT_WAV, "-s", "0.1"},
        NativeCase{"low_latency_8k", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "wav", SF_FORMAT_WAV, "-s",
                   "0.7", true},
        NativeCase{"low_latency_48k_stereo", 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac", "wav", SF_FORMAT_WAV,
                   "-s", "1.5", true}),
    [](const ::testing::TestParamInfo<NativeCase>& info) { return std::string(info.param.name); });

// Neither the classic engine nor pause shortening (which waits for its
// decision) goes with the low-latency design; nothing is written.
TEST(NativeLowLatency, RefusesWhatCannotKeepItsLatency)
{
    tool::TempDir dir;
    tool::WriteAudio((dir / "in.wav").string(), testing_signals::SpeechLike(8000, 3), 8000, 1,
                     SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--classic"}, {"--smart"}, {"--max-pause", "300"}, {"--pause-speed", "2"}}) {
        std::vector<std::string> args{"--low-latency"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back((dir / "in.wav").string());
        args.push_back((dir / "out.wav").string());
        const tool::Result r = tool::RunTool(args);
        EXPECT_EQ(r.status, 1) << extra[0] << ": " << r.err;
        EXPECT_NE(r.err.find("--low-latency"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << extra[0];
    }
}

// --rate resamples (libsoxr, every channel) before the stretch.
TEST(NativeRate, ResamplesToTheRateAskedForWithANote)
{
    tool::TempDir dir;
    const std::size_t frames = 44100 * 2;
    tool::WriteAudio(dir / "in.flac", MultiChannel(frames, 2), 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const tool::Result r =
        tool::RunTool({"--rate", "16000", "-s", "1.25", (dir / "in.flac").string(), (dir / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("converting 44100 Hz, 2 channels to 16000 Hz, 2 channels"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(16000 Hz 2 channels)"), std::string::npos) << r.err;
    const tool::Audio audio = tool::ReadAudio(dir / "out.wav");
    EXPECT_EQ(audio.rate, 16000);
    EXPECT_EQ(audio.channels, 2);
    // 2 s at 16 kHz played 1.25 times as fast, within the resampler's rounding.
    EXPECT_NEAR(static_cast<double>(audio.pcm.size() / 4), 2.0 * 16000 / 1.25, 4.0);
    // The two channels stay two: not a copy of one another.
    std::size_t differing = 0;
    for (std::size_t f = 0; f < audio.pcm.size() / 4; ++f) {
        differing += testing_signals::GetSample(audio.pcm, 2 * f) != testing_signals::GetSample(audio.pcm, 2 * f + 1);
    }
    EXPECT_GT(differing, audio.pcm.size() / 8);

    // The input's own rate given again converts nothing.
    const tool::Result same =
        tool::RunTool({"--rate", "44100", (dir / "in.flac").string(), (dir / "same.wav").string()});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err.find("converting"), std::string::npos) << same.err;
    EXPECT_EQ(tool::ReadAudio(dir / "same.wav").rate, 44100);
}

// Headerless audio is 8 kHz mono for either engine, and --rate 8000 says so.
TEST(NativeRate, RawStays8kMonoAndTakesRate8000)
{
    tool::TempDir dir;
    const Bytes input = testing_signals::SpeechLike(12001, 3);
    tool::WriteText(dir / "in.raw", std::string(input.begin(), input.end()));
    const tool::Result r = tool::RunTool(
        {"-q", "--raw", "--rate", "8000", "-s", "1.5", (dir / "in.raw").string(), (dir / "out.raw").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = tool::ReadText(dir / "out.raw");
    EXPECT_EQ(Bytes(out.begin(), out.end()), ThroughNativeStretcher(input, 8000, 1, 1.5, lentavo::kRateSpeed));
}

// Rates and channel counts the native engine does not take get a way out.
TEST(NativeRate, AnInputRateTheEngineRefusesNamesTheWayOut)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(4000, 3), 4000, 1);
    tool::WriteText(dir / "out.wav", "keep me");
    const tool::Result r = tool::RunTool({(dir / "in.wav").string(), (dir / "out.wav").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("4000 Hz with 1 channel; give --rate to resample, or --classic"), std::string::npos) << r.err;
    EXPECT_EQ(tool::ReadText(dir / "out.wav"), "keep me");
    EXPECT_TRUE(tool::FilesContaining(dir.path(), ".lentavo-").empty());

    const tool::Result resampled =
        tool::RunTool({"-q", "--rate", "8000", (dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(resampled.status, 0) << resampled.err;
    EXPECT_EQ(tool::ReadAudio(dir / "out.wav").rate, 8000);

    // --rate cannot mend a channel count.
    tool::WriteAudio(dir / "ten.wav", MultiChannel(800, 10), 8000, 10);
    const tool::Result ten = tool::RunTool({"--rate", "8000", (dir / "ten.wav").string(), (dir / "out.wav").string()});
    EXPECT_EQ(ten.status, 2);
    EXPECT_NE(ten.err.find("8000 Hz with 10 channels; give --classic to mix it down to 8 kHz mono"), std::string::npos)
        << ten.err;
}

}  // namespace
