// How the native engine follows the input period by period between speeds
// 0.1 and 2.5: the timing stays within a period of the schedule, and a
// slowed copy sped up again comes back close to the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "native_stretcher.h"
#include "native_stretcher_hooks.h"
#include "native_test_support.h"
#include "time_stretcher.h"

namespace {

using lentavo::NativeConfig;
using lentavo::NativeDesign;
using lentavo::NativeStretcher;
using lentavo::SampleFormat;

constexpr std::int32_t kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

// Three harmonics whose pitch glides from 120 to 200 Hz and back, with a slow
// swell: voiced speech with nothing else, so that its periods are never a
// whole number of frames and no two are quite alike.
std::vector<float> GlidingVoice(std::int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    double phase = 0.0;
    for (std::int64_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) / kRate;
        const double hz = 160.0 + 40.0 * std::sin(2.0 * kPi * 0.4 * t);
        phase += 2.0 * kPi * hz / kRate;
        const double wave = (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)) / 1.75;
        const double level = 0.3 + 0.2 * std::sin(2.0 * kPi * 1.3 * t);
        out[static_cast<std::size_t>(j)] = static_cast<float>(level * wave);
    }
    return out;
}

std::vector<float> Stretch(const std::vector<float>& input, double speed, const NativeDesign& design)
{
    NativeStretcher s =
        lentavo::NativeStretcherHooks::WithDesign(NativeConfig{kRate, 1, SampleFormat::kFloat32}, design);
    EXPECT_TRUE(s.SetRate(speed, lentavo::kRateSpeed));
    const native_testing::Bytes bytes = native_testing::Encode(input, SampleFormat::kFloat32);
    return native_testing::Decode(native_testing::Run(s, bytes, {1000}), SampleFormat::kFloat32);
}

// Energy of the difference between output and input over the input's
// energy, at the delay within +-maxDelay that makes it least, leaving out the
// first and last quarter second.
double ResidualAtBestDelay(const std::vector<float>& output, const std::vector<float>& input, std::int64_t maxDelay)
{
    const auto n = static_cast<std::int64_t>(std::min(output.size(), input.size()));
    const std::int64_t from = kRate / 4 + maxDelay;
    const std::int64_t to = n - kRate / 4 - maxDelay;
    double best = 1e300;
    for (std::int64_t d = -maxDelay; d <= maxDelay; ++d) {
        double diff = 0.0;
        double energy = 0.0;
        for (std::int64_t j = from; j < to; ++j) {
            const double x = input[static_cast<std::size_t>(j)];
            const double e = output[static_cast<std::size_t>(j + d)] - x;
            diff += e * e;
            energy += x * x;
        }
        best = std::min(best, diff / energy);
    }
    return best;
}

// The chosen design, and the same splicing at every speed.
constexpr NativeDesign kChosen{};
constexpr NativeDesign kSplicing{.periodMode = lentavo::NativePeriodMode::kOff};

TEST(NativePeriods, SlowedAndSpedUpAgainComesBackCloserThanBySplicing)
{
    const std::vector<float> input = GlidingVoice(3 * kRate);
    for (const double speed : {0.5, 0.7}) {
        const double periods =
            ResidualAtBestDelay(Stretch(Stretch(input, speed, kChosen), 1.0 / speed, kChosen), input, 400);
        const double splices =
            ResidualAtBestDelay(Stretch(Stretch(input, speed, kSplicing), 1.0 / speed, kSplicing), input, 400);
        EXPECT_LT(periods, 0.5 * splices) << "speed " << speed;
    }
}

// At 2x or more either way the shortest period is longer (7 ms), the same
// both ways: a glide stretched there and back again comes back closer than
// with the 4 ms shortest period used nearer speed 1.
TEST(NativePeriods, ALongerShortestPeriodAtTwiceEitherWayComesBackCloser)
{
    const std::vector<float> input = GlidingVoice(3 * kRate);
    NativeDesign shorter = kChosen;
    shorter.periodMinFarMicros = shorter.periodMinMicros;
    for (const double speed : {0.5, 2.0}) {
        const double chosen =
            ResidualAtBestDelay(Stretch(Stretch(input, speed, kChosen), 1.0 / speed, kChosen), input, 400);
        const double other =
            ResidualAtBestDelay(Stretch(Stretch(input, speed, shorter), 1.0 / speed, shorter), input, 400);
        EXPECT_LT(chosen, other) << "speed " << speed;
    }
}

// How far a sine's samples are from obeying x[n - 1] + x[n + 1] = 2 cos(w) x[n],
// which every pure sine of that frequency does: the residual's energy over
// the signal's, leaving out the first and last quarter second.
double SineImpurity(const std::vector<float>& x, double hz)
{
    const double c = 2.0 * std::cos(2.0 * kPi * hz / kRate);
    double residual = 0.0;
    double energy = 0.0;
    for (std::size_t n = kRate / 4; n + kRate / 4 < x.size(); ++n) {
        const double r = x[n - 1] + x[n + 1] - c * x[n];
        residual += r * r;
        energy += static_cast<double>(x[n]) * x[n];
    }
    return residual / energy;
}

// 440 Hz at 8 kHz has no whole number of frames per period up to 20 ms; eleven
// periods are 25 ms. The longer lag, taken when it matches far better, keeps
// the tone pure where the best lag up to 20 ms would bend its phase at every
// period put in or taken out.
TEST(NativePeriods, ATonesWholeNumberOfPeriodsWinsBeyondTheUsualRange)
{
    const std::vector<float> tone = native_testing::Sine(kRate, 440.0, 2 * kRate);
    NativeDesign shortOnly = kChosen;
    shortOnly.periodLongMicros = shortOnly.periodMaxMicros;
    for (const double speed : {0.5, 0.7, 1.5, 2.0}) {
        const double withLong = SineImpurity(Stretch(tone, speed, kChosen), 440.0);
        const double without = SineImpurity(Stretch(tone, speed, shortOnly), 440.0);
        EXPECT_LT(withLong, 0.1 * without) << "speed " << speed;
    }
}

}  // namespace
