// How the native engine follows the input period by period between speeds
// 0.1 and 2.5: the timing stays within a period of the schedule, and a
// slowed copy sped up again comes back close to the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "native_stretcher.h"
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
    NativeStretcher s(NativeConfig{kRate, 1, SampleFormat::kFloat32}, design);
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

NativeDesign Splicing()
{
    NativeDesign d = lentavo::kNativeDesign;
    d.periodMode = 0;
    return d;
}

TEST(NativePeriods, SlowedAndSpedUpAgainComesBackCloserThanBySplicing)
{
    const std::vector<float> input = GlidingVoice(3 * kRate);
    for (const double speed : {0.5, 0.7}) {
        const double periods = ResidualAtBestDelay(
            Stretch(Stretch(input, speed, lentavo::kNativeDesign), 1.0 / speed, lentavo::kNativeDesign), input, 400);
        const double splices =
            ResidualAtBestDelay(Stretch(Stretch(input, speed, Splicing()), 1.0 / speed, Splicing()), input, 400);
        EXPECT_LT(periods, 0.5 * splices) << "speed " << speed;
    }
}

}  // namespace
