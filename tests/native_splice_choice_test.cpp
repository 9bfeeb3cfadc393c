// How the native engine chooses among splice positions that match nearly
// equally well.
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
constexpr std::int32_t kPeriod = 40;  // 200 Hz: a whole number of samples
constexpr std::int64_t kFrames = 4 * kRate;
constexpr double kLow = 0.1;
constexpr double kRise = 0.8;

// A pulse train of 200 Hz whose level rises steadily from start to end: every
// whole number of periods back or ahead matches almost perfectly (the level
// cancels in a normalised correlation), and the level at any point of the
// output tells which input position it came from.
std::vector<float> RisingPulses()
{
    const double pi = 3.14159265358979323846;
    std::vector<float> out(static_cast<std::size_t>(kFrames));
    for (std::int64_t j = 0; j < kFrames; ++j) {
        const double phase = 2.0 * pi * static_cast<double>(j % kPeriod) / kPeriod;
        const double wave = (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)) / 1.5;
        const double level = kLow + kRise * static_cast<double>(j) / static_cast<double>(kFrames);
        out[static_cast<std::size_t>(j)] = static_cast<float>(0.5 * level * wave);
    }
    return out;
}

// Per output period, how far the input it came from lies from where the speed
// puts it (in frames), read from the level; the mean is taken out, since a
// constant delay changes nothing a listener hears.
std::vector<double> TimingDrift(const std::vector<float>& output, const std::vector<float>& input, double speed)
{
    std::vector<double> peaks;
    for (std::size_t at = 0; at + kPeriod <= input.size(); at += kPeriod) {
        peaks.push_back(std::abs(*std::max_element(input.begin() + static_cast<std::ptrdiff_t>(at),
                                                   input.begin() + static_cast<std::ptrdiff_t>(at + kPeriod),
                                                   [](float a, float b) { return std::abs(a) < std::abs(b); })));
    }
    // The first period's peak over its level gives the wave's own peak.
    const double unit = peaks.front() / (kLow + kRise * (kPeriod / 2.0) / kFrames);
    std::vector<double> drift;
    // Leave out the first and last half second, where the stream starts and ends.
    for (std::size_t at = kRate / 2; at + kPeriod + kRate / 2 <= output.size(); at += kPeriod) {
        float peak = 0.0f;
        for (std::size_t i = at; i < at + kPeriod; ++i) {
            peak = std::max(peak, std::abs(output[i]));
        }
        const double source = (peak / unit - kLow) / kRise * static_cast<double>(kFrames);
        drift.push_back(source - (static_cast<double>(at) + kPeriod / 2.0) * speed);
    }
    double mean = 0.0;
    for (const double d : drift) {
        mean += d;
    }
    mean /= static_cast<double>(drift.size());
    for (double& d : drift) {
        d -= mean;
    }
    return drift;
}

double Rms(const std::vector<double>& v)
{
    double sum = 0.0;
    for (const double d : v) {
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(v.size()));
}

std::vector<float> Stretch(const std::vector<float>& input, double speed, const NativeDesign& design)
{
    NativeStretcher s =
        lentavo::NativeStretcherHooks::WithDesign(NativeConfig{kRate, 1, SampleFormat::kFloat32}, design);
    EXPECT_TRUE(s.SetRate(speed, lentavo::kRateSpeed));
    const native_testing::Bytes bytes = native_testing::Encode(input, SampleFormat::kFloat32);
    return native_testing::Decode(native_testing::Run(s, bytes, {1000}), SampleFormat::kFloat32);
}

// Taking the best match alone lets a splice land anywhere in the seek window
// when several lags match about equally (a pitch period apart, as in voiced
// speech), so the timing wanders by up to the whole window; taking the nearest
// of those within the allowance keeps it close to where the speed puts it.
TEST(NativeSplices, OfNearlyEqualMatchesTheNearestKeepsTheTiming)
{
    const std::vector<float> input = RisingPulses();
    // Splices at every speed, as above 2.5 (below it the output follows periods).
    constexpr NativeDesign splicing{.periodMode = lentavo::NativePeriodMode::kOff};
    constexpr NativeDesign bestOnly{.nearPercent = 0, .periodMode = lentavo::NativePeriodMode::kOff};
    double nearestSum = 0.0;
    double bestSum = 0.0;
    for (const double speed : {0.5, 0.7, 1.5, 2.0, 2.5}) {
        const double nearest = Rms(TimingDrift(Stretch(input, speed, splicing), input, speed));
        const double best = Rms(TimingDrift(Stretch(input, speed, bestOnly), input, speed));
        EXPECT_LT(nearest, best) << "speed " << speed;
        nearestSum += nearest;
        bestSum += best;
    }
    EXPECT_LT(nearestSum, 0.8 * bestSum);
}

}  // namespace
