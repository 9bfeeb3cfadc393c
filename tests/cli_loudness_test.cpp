// --loudness and --true-peak: the output measured by libebur128 lands on the
// target, and its true peak stays under the limit.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

// Runs the tool with --loudness, at times with --true-peak, on synthetic input and checks its exit
// status, its messages and the file it leaves. Voice builds the samples, the tool levels them, and
// Measure reads loudness and true peak from the decoded result, so the two parameterized level
// suites judge the audio as well as the summary text. The other tests cover silence, a temporary
// directory that does not exist, and refused options. Status 0 means success here, 2 a run that
// failed and 1 a usage error. Inputs share one sample rate, which the output keeps because no test
// passes --rate.
constexpr int kRate = 16000;

struct Measured {
    double lufs = 0.0;
    double truePeakDb = 0.0;
};

// EBU R128 integrated loudness and the highest channel's true peak.
Measured Measure(const std::vector<float>& x, int rate, int channels)
{
    // The mode flags decide what can be queried later: EBUR128_MODE_I is needed for
    // ebur128_loudness_global, EBUR128_MODE_TRUE_PEAK for ebur128_true_peak.
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // libebur128 counts frames, not samples: 96000 interleaved stereo values are 48000 frames. x
    // must hold whole frames, since the division drops a remainder.
    ebur128_add_frames_float(meter, x.data(), x.size() / static_cast<std::size_t>(channels));
    Measured m;
    ebur128_loudness_global(meter, &m.lufs);
    // True peak is reported for one channel at a time and as a linear amplitude, so the largest is
    // found first and turned into decibels once, after the loop.
    double highest = 0.0;
    for (int ch = 0; ch < channels; ++ch) {
        double peak = 0.0;
        ebur128_true_peak(meter, static_cast<unsigned>(ch), &peak);
        highest = std::max(highest, peak);
    }
    // An amplitude of 1.0 gives 0 dB and 0.5 about -6.02 dB. If every channel is silent, log10(0)
    // gives minus infinity, which passes any upper limit, so the loudness check has to catch lost
    // audio.
    m.truePeakDb = 20.0 * std::log10(highest);
    ebur128_destroy(&meter);
    return m;
}

// Speech-like channels at scale times their usual level, with a click of
// click (full scale 1.0) in the middle when given.
std::vector<float> Voice(std::size_t frames, int channels, double scale, double click = 0.0)
{
    std::vector<float> x(frames * static_cast<std::size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) {
        // The seed depends on the channel, 20 for the first and 21 for the second, so stereo is
        // not one signal twice, and repeated runs ask for the same seeds.
        const testing_signals::Bytes v = testing_signals::SpeechLike(frames, 20 + static_cast<unsigned>(ch));
        for (std::size_t f = 0; f < frames; ++f) {
            x[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] =
                static_cast<float>(scale * testing_signals::GetSample(v, f) / 32768.0);
        }
    }
    if (click > 0.0) {
        // The click is eight samples of alternating sign in the first channel only. With 48000
        // frames it covers frames 24000 to 24007 and starts positive, as 24000 is even. It
        // replaces the voice there, so its height does not depend on scale. A click needs at least
        // 15 frames, or the loop would run past the end of x.
        for (std::size_t f = frames / 2; f < frames / 2 + 8; ++f) {
            x[f * static_cast<std::size_t>(channels)] = static_cast<float>(f % 2 == 0 ? click : -click);
        }
    }
    return x;
}

struct LevelCase {
    const char* name;
    const char* extension;
    std::vector<std::string> options;
    int channels;
    double scale;      // the input's level against SpeechLike's
    double tolerance;  // LU: PCM holds the gain exactly; lossy codecs shift the loudness a little
    double peakSlack;  // dB: lossy codecs' own overshoot past the limit
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.name;
}

class Loudness : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Loudness, BringsTheOutputToTheTarget)
{
    // The input lasts 3 s and is sped up 1.25 times, so the target has to hold for the stretched
    // audio, about 2.4 s of it, and not just for the input.
    const LevelCase& c = GetParam();
    tool::TempDir dir;
    tool::WriteFloatAudio(dir / "in.wav", Voice(3 * kRate, c.channels, c.scale), kRate, c.channels,
                          SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string out = (dir / (std::string("out.") + c.extension)).string();
    std::vector<std::string> args = {"--loudness", "-16", "-s", "1.25"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {(dir / "in.wav").string(), out});
    const tool::Result r = tool::RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The sign of the reported gain follows from the case: a scale under 1 must be raised to reach
    // -16 LUFS, and the loud case must be lowered. A new case needs a scale that is clearly on one
    // side of the target.
    EXPECT_NE(r.err.find(c.scale < 1 ? "native engine, gain +" : "native engine, gain -"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("to -16.0 LUFS"), std::string::npos) << r.err;

    // Raw output has no header, so the reader must be told rate, channels and sample format. For
    // other extensions zeros are passed and the file describes itself.
    const bool raw = std::string(c.extension) == "raw";
    const std::vector<float> x = tool::ReadFloatAudio(out, nullptr, raw ? kRate : 0, raw ? c.channels : 0,
                                                      raw ? SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE : 0);
    // Stops here on an empty result, because Measure would have nothing to meter.
    ASSERT_FALSE(x.empty());
    const Measured m = Measure(x, kRate, c.channels);
    EXPECT_NEAR(m.lufs, -16.0, c.tolerance);
    // No --true-peak is given in this suite, so the limit checked is the default of -1 dB. A lossy
    // case with a slack of 1.0 may reach 0 dB.
    EXPECT_LE(m.truePeakDb, -1.0 + c.peakSlack);
}

// A scale of 0.02 lowers the voice by about 34 dB and 2.0 raises it by about 6 dB. The lossless
// rows must land within 0.05 LU with no peak slack; Vorbis, Opus and MP3 get 0.5 LU and 1 dB.
INSTANTIATE_TEST_SUITE_P(Formats, Loudness,
                         ::testing::Values(LevelCase{"quiet_wav", "wav", {}, 1, 0.02, 0.05, 0.0},
                                           LevelCase{
                                               "quiet_stereo_float", "wav", {"--bits", "float"}, 2, 0.02, 0.05, 0.0},
                                           LevelCase{"quiet_flac_24", "flac", {"--bits", "24"}, 1, 0.02, 0.05, 0.0},
                                           LevelCase{"quiet_raw", "raw", {"--raw-out"}, 2, 0.02, 0.05, 0.0},
                                           LevelCase{"quiet_aiff", "aiff", {}, 1, 0.02, 0.05, 0.0},
                                           LevelCase{"loud_caf", "caf", {}, 1, 2.0, 0.05, 0.0},
                                           LevelCase{"quiet_vorbis", "ogg", {}, 1, 0.02, 0.5, 1.0},
                                           LevelCase{"quiet_opus", "opus", {}, 1, 0.02, 0.5, 1.0},
                                           LevelCase{"quiet_mp3", "mp3", {}, 1, 0.02, 0.5, 1.0}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

struct PeakCase {
    const char* name;
    double scale;  // the voice's level against SpeechLike's
    double click;  // a click's peak in the middle, full scale 1.0
    double lufs;
    std::vector<std::string> options;
    double limitDb;
    bool reachable = true;  // false: no limiter gets these peaks that loud
};

void PrintTo(const PeakCase& c, std::ostream* os)
{
    *os << c.name;
}

class TruePeak : public ::testing::TestWithParam<PeakCase> {};

// Voices whose gain to the target would take a click or their own peaks
// over the limit: the limiter takes those down, so the whole still lands on
// the target, and libebur128 finds no true peak over the limit. A target
// too loud for the limit is missed, and the summary says so, with the peaks
// still under it.
TEST_P(TruePeak, ReachesTheTargetUnderTheLimit)
{
    const PeakCase& c = GetParam();
    tool::TempDir dir;
    tool::WriteFloatAudio(dir / "in.wav", Voice(3 * kRate, 1, c.scale, c.click), kRate, 1,
                          SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The target is passed as a whole number, -16.0 becoming "-16". A fractional target would be
    // cut here and then compared with the uncut value below, so keep the lufs of each case whole.
    const std::string lufs = std::to_string(static_cast<int>(c.lufs));
    std::vector<std::string> args = {"--loudness", lufs};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {(dir / "in.wav").string(), (dir / "out.wav").string()});
    const tool::Result r = tool::RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Required of every case, reachable or not, so a new case must really push peaks over its
    // limit.
    EXPECT_NE(r.err.find("peaks limited by up to"), std::string::npos) << r.err;
    // Compares two truths, so the note must appear when the target is out of reach and must be
    // absent when it is met.
    EXPECT_EQ(r.err.find("(held by the true-peak limit)") != std::string::npos, !c.reachable) << r.err;
    const Measured m = Measure(tool::ReadFloatAudio(dir / "out.wav"), kRate, 1);
    if (c.reachable) {
        EXPECT_NEAR(m.lufs, c.lufs, 0.5);
    } else {
        // The miss must be real: for a target of -6 the output has to measure below -6.5 LUFS,
        // outside the tolerance a reachable case gets.
        EXPECT_LT(m.lufs, c.lufs - 0.5);
    }
    EXPECT_LE(m.truePeakDb, c.limitDb);
}

// A click of 0.5 is about -6 dB, so under a limit of -1 dB it leaves room for only some 5 dB of
// gain, while a voice at 0.02 needs far more. That is what forces the limiter to act. The cases
// with a click of 0 rely on the voice's own peaks.
INSTANTIATE_TEST_SUITE_P(
    Limits, TruePeak,
    ::testing::Values(PeakCase{"quiet_with_a_click", 0.02, 0.5, -16.0, {}, -1.0},
                      PeakCase{"loud_and_peaky", 1.0, 0.99, -10.0, {}, -1.0},
                      PeakCase{"three_below", 0.02, 0.5, -16.0, {"--true-peak", "-3"}, -3.0},
                      PeakCase{"loud_at_three_below", 1.0, 0.0, -12.0, {"--true-peak", "-3"}, -3.0},
                      PeakCase{"too_loud_for_the_limit", 1.0, 0.0, -6.0, {"--true-peak", "-3"}, -3.0, false},
                      PeakCase{"float_at_zero", 0.02, 0.5, -16.0, {"--true-peak", "0", "--bits", "float"}, 0.0}),
    [](const ::testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

TEST(LoudnessTool, SilenceGetsNoGain)
{
    tool::TempDir dir;
    // The size is in bytes: 32000 zero bytes are 16000 samples of 16 bits, or 1 s. No speed is
    // given, so the output must match in length as well as in content.
    tool::WriteAudio(dir / "in.wav", testing_signals::Bytes(2 * kRate, 0), kRate, 1);
    const tool::Result r = tool::RunTool({"--loudness", "-16", (dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no gain: silent"), std::string::npos) << r.err;
    EXPECT_EQ(tool::ReadAudio(dir / "out.wav").pcm, testing_signals::Bytes(2 * kRate, 0));
}

TEST(LoudnessTool, NoRoomToKeepTheOutputFailsWithoutWriting)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(kRate, 6), kRate, 1);
    // TMPDIR points to a directory that was never created, so the output cannot be kept there
    // while its loudness is being worked out. The input itself is valid, hence status 2 and not 1.
    const tool::Result r = tool::RunTool({"--loudness", "-16", (dir / "in.wav").string(), (dir / "out.wav").string()},
                                         {}, {"TMPDIR=" + (dir / "missing").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot keep the output for --loudness"), std::string::npos) << r.err;
    EXPECT_FALSE(tool::fs::exists(dir / "out.wav"));
}

struct BadOption {
    std::vector<std::string> options;
    // A part of the expected message, searched for in stderr, so it may stop before the end of the
    // line.
    const char* says;
};

class BadLoudness : public ::testing::TestWithParam<BadOption> {};

TEST_P(BadLoudness, IsAUsageErrorBeforeWriting)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(kRate, 3), kRate, 1);
    // A copy, since the paths are appended to it and the parameter is const.
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {(dir / "in.wav").string(), (dir / "out.wav").string()});
    const tool::Result r = tool::RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_FALSE(tool::fs::exists(dir / "out.wav"));
}

// The rows cover values below and above the range, text, a repeated option, and --true-peak
// without --loudness. "nan" has a row of its own because common number parsers accept it, and it
// compares false against both ends of a range.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadLoudness,
    ::testing::Values(BadOption{{"--loudness", "-60"},
                                "--loudness -60 is out of range: give a number from -50 up to -5"},
                      BadOption{{"--loudness", "0"}, "--loudness 0 is out of range"},
                      BadOption{{"--loudness", "loud"}, "--loudness needs a number written in decimal"},
                      BadOption{{"--loudness", "-16", "--loudness", "-23"}, "give --loudness only once"},
                      BadOption{{"--true-peak", "-1"}, "--true-peak goes with --loudness"},
                      BadOption{{"--loudness", "-16", "--true-peak", "1"},
                                "--true-peak 1 is out of range: give a number from -20 up to 0"},
                      BadOption{{"--loudness", "-16", "--true-peak", "nan"}, "--true-peak needs a number"}));

}  // namespace
