// The --loudness limiter on its own: it keeps every frame, leaves what is
// under its ceiling alone, gives the same output however the input is cut
// into blocks, and keeps libebur128's true peak under the ceiling.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "true_peak_limiter.h"

namespace {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// Interleaved channels: a 300 Hz tone at level, with a burst of peak at a
// quarter-sample offset (a true peak between samples) in the middle.
std::vector<float> ToneWithBurst(std::size_t frames, int channels, double level, double peak)
{
    std::vector<float> x(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f) {
        const bool burst = f >= frames / 2 && f < frames / 2 + 400;
        const double amplitude = burst ? peak : level;
        const double frequency = burst ? 3700.0 : 300.0;
        for (int ch = 0; ch < channels; ++ch) {
            const double v =
                amplitude * std::sin(2.0 * kPi * frequency * (static_cast<double>(f) + 0.25) / kRate + 0.5 * ch);
            x[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] = static_cast<float>(v);
        }
    }
    return x;
}

// The whole input through a limiter, block frames at a time.
std::vector<float> Limit(const std::vector<float>& x, int channels, double ceiling, std::size_t block)
{
    TruePeakLimiter limiter(kRate, channels, ceiling);
    const auto width = static_cast<std::size_t>(channels);
    std::vector<float> out(x.size() + limiter.DelayFrames() * width);
    std::size_t written = 0;
    for (std::size_t at = 0; at < x.size() / width; at += block) {
        const std::size_t frames = std::min(block, x.size() / width - at);
        written += limiter.Process(x.data() + at * width, frames, out.data() + written * width);
    }
    written += limiter.Flush(out.data() + written * width);
    out.resize(written * width);
    return out;
}

double TruePeakDb(const std::vector<float>& x, int channels)
{
    ebur128_state* meter = ebur128_init(static_cast<unsigned>(channels), kRate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(meter, x.data(), x.size() / static_cast<std::size_t>(channels));
    double highest = 0.0;
    for (int ch = 0; ch < channels; ++ch) {
        double peak = 0.0;
        ebur128_true_peak(meter, static_cast<unsigned>(ch), &peak);
        highest = std::max(highest, peak);
    }
    ebur128_destroy(&meter);
    return 20.0 * std::log10(highest);
}

TEST(TruePeakLimiter, LeavesAudioUnderTheCeilingAsItIs)
{
    const std::vector<float> x = ToneWithBurst(kRate, 2, 0.3, 0.5);
    EXPECT_EQ(Limit(x, 2, 0.9, 1000), x);
}

TEST(TruePeakLimiter, GivesTheSameOutputForAnyBlockSize)
{
    const std::vector<float> x = ToneWithBurst(kRate, 2, 0.5, 1.6);
    const std::vector<float> whole = Limit(x, 2, 0.8, x.size());
    ASSERT_EQ(whole.size(), x.size());
    for (const std::size_t block : {1, 7, 256, 4099}) {
        EXPECT_EQ(Limit(x, 2, 0.8, block), whole) << "blocks of " << block;
    }
}

struct CeilingCase {
    int channels;
    double ceilingDb;
};

class TruePeakCeiling : public ::testing::TestWithParam<CeilingCase> {};

// A burst three times over the ceiling comes out under it, and the tone
// around it keeps its level once the gain has come back.
TEST_P(TruePeakCeiling, HoldsTheTruePeakAndReleases)
{
    const CeilingCase c = GetParam();
    const double ceiling = std::pow(10.0, c.ceilingDb / 20.0);
    const std::vector<float> x = ToneWithBurst(2 * kRate, c.channels, 0.5 * ceiling, 3.0 * ceiling);
    const std::vector<float> y = Limit(x, c.channels, ceiling, 512);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_GT(TruePeakDb(x, c.channels), c.ceilingDb + 9.0);
    EXPECT_LE(TruePeakDb(y, c.channels), c.ceilingDb + 0.05);
    EXPECT_GT(TruePeakDb(y, c.channels), c.ceilingDb - 0.5);  // limited, not held far down
    const auto width = static_cast<std::size_t>(c.channels);
    const std::size_t before = kRate / 2;
    const std::size_t wellAfter = 2 * kRate - 100;
    for (std::size_t f = before; f < before + 100; ++f) {
        EXPECT_EQ(y[f * width], x[f * width]) << "frame " << f;
    }
    for (std::size_t f = wellAfter; f < wellAfter + 100; ++f) {
        EXPECT_NEAR(y[f * width], x[f * width], 1e-3 * ceiling) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Ceilings, TruePeakCeiling,
                         ::testing::Values(CeilingCase{1, -1.0}, CeilingCase{2, -3.0}, CeilingCase{1, 0.0}));

}  // namespace
