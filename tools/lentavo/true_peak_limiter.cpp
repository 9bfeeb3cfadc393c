#include "true_peak_limiter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The interpolator: 16 taps, x[n-7] to x[n+8], for points a quarter, a half
// and three quarters of the way from x[n] to x[n+1].
constexpr int kTapsBefore = 7;
constexpr int kTapsAfter = 8;
constexpr int kTaps = kTapsBefore + kTapsAfter + 1;
constexpr int kPhases = 3;
constexpr double kPi = 3.14159265358979323846;
constexpr double kWindowHalfWidth = 8.5;

// Gains are down over 4 ms before a peak (the look-ahead) and come back up
// with an 80 ms time constant: fast enough to keep speech after a plosive
// at its level, slow enough not to ripple with the voice's own cycles.
constexpr double kLookAheadSeconds = 0.004;
constexpr double kReleaseSeconds = 0.08;

// Released gains are summed as whole multiples of 2^-32, so that the
// running average over the look-ahead is exact however long the input.
constexpr double kFixedOne = 4294967296.0;

constexpr double kSquashedGain = 0.5;  // 6 dB down

// sin(pi * f) for the three phases, without calling sin: the taps are the
// same on every library.
double SinPiPhase(int phase)
{
    return phase == 1 ? 1.0 : std::sqrt(0.5);
}

// A windowed sinc per phase (window (1 - (d / 8.5)^2)^2), scaled to pass
// a constant unchanged.
std::vector<double> InterpolatorTaps()
{
    std::vector<double> taps(kPhases * kTaps);
    for (int phase = 0; phase < kPhases; ++phase) {
        const double f = (phase + 1) / 4.0;
        double sum = 0.0;
        for (int k = -kTapsBefore; k <= kTapsAfter; ++k) {
            const double d = k - f;
            // sin(pi (k - f)) = -cos(pi k) sin(pi f)
            const double sinPi = (k % 2 == 0 ? -1.0 : 1.0) * SinPiPhase(phase);
            const double sinc = sinPi / (kPi * d);
            const double w = 1.0 - (d / kWindowHalfWidth) * (d / kWindowHalfWidth);
            const double tap = sinc * w * w;
            taps[static_cast<std::size_t>(phase * kTaps + k + kTapsBefore)] = tap;
            sum += tap;
        }
        for (int k = 0; k < kTaps; ++k) {
            taps[static_cast<std::size_t>(phase * kTaps + k)] /= sum;
        }
    }
    return taps;
}

}  // namespace

TruePeakLimiter::TruePeakLimiter(int rate, int channels, double ceiling)
    : channels_(channels),
      ceiling_(ceiling),
      releaseKeep_(1.0 - 1.0 / (kReleaseSeconds * rate)),
      lookAhead_(static_cast<std::size_t>(std::max(1.0, std::round(kLookAheadSeconds * rate)))),
      delay_(lookAhead_ + kTapsAfter),
      taps_(InterpolatorTaps())
{
    historyFrames_ = lookAhead_ + kTaps + 1;
    history_.assign(historyFrames_ * static_cast<std::size_t>(channels), 0.0);
    minAt_.resize(lookAhead_ + 2);
    minGain_.resize(lookAhead_ + 2);
    averaged_.assign(lookAhead_ + 1, static_cast<std::int64_t>(kFixedOne));
    sum_ = static_cast<std::int64_t>(averaged_.size()) * static_cast<std::int64_t>(kFixedOne);
    zeros_.assign(static_cast<std::size_t>(channels), 0.0f);
    // The first look-ahead of frames is silence ahead of the input, so that
    // every real frame's average is over gains worked out for it.
    for (std::size_t i = 0; i < lookAhead_; ++i) {
        Push(zeros_.data(), nullptr);
    }
}

double TruePeakLimiter::DeepestReductionDb() const
{
    return -20.0 * std::log10(deepest_);
}

double TruePeakLimiter::SquashedShare() const
{
    return emitted_ > 0 ? static_cast<double>(squashed_) / static_cast<double>(emitted_) : 0.0;
}

double TruePeakLimiter::Sample(std::int64_t at, int channel) const
{
    if (at < 0) {
        return 0.0;  // silence before the input
    }
    const auto frame = static_cast<std::size_t>(at % static_cast<std::int64_t>(historyFrames_));
    return history_[frame * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(channel)];
}

// The highest magnitude over every channel at frame at and at the three
// points between it and the next.
double TruePeakLimiter::PeakAt(std::int64_t at) const
{
    // Where each tap's frame lies in the history, found once for every
    // channel and phase (-1: silence before the input).
    std::array<std::int64_t, kTaps> rows{};
    for (int k = 0; k < kTaps; ++k) {
        const std::int64_t frame = at - kTapsBefore + k;
        rows[static_cast<std::size_t>(k)] =
            frame < 0 ? -1 : frame % static_cast<std::int64_t>(historyFrames_) * channels_;
    }
    double peak = 0.0;
    for (int ch = 0; ch < channels_; ++ch) {
        peak = std::max(peak, std::fabs(Sample(at, ch)));
        for (int phase = 0; phase < kPhases; ++phase) {
            const double* h = taps_.data() + phase * kTaps;
            double y = 0.0;
            for (int k = 0; k < kTaps; ++k) {
                const std::int64_t row = rows[static_cast<std::size_t>(k)];
                y += h[k] * (row < 0 ? 0.0 : history_[static_cast<std::size_t>(row + ch)]);
            }
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

bool TruePeakLimiter::Push(const float* frame, float* out)
{
    const std::int64_t t = pushed_++;
    const auto slot = static_cast<std::size_t>(t % static_cast<std::int64_t>(historyFrames_));
    for (int ch = 0; ch < channels_; ++ch) {
        history_[slot * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(ch)] = frame[ch];
    }
    const std::int64_t n = t - kTapsAfter;
    if (n < 0) {
        return false;
    }
    // The gain frame n needs: its interval to the next frame and the one
    // before it both under the ceiling.
    const double peak = PeakAt(n);
    const double higher = std::max(peak, lastPeak_);
    lastPeak_ = peak;
    const double needed = higher > ceiling_ ? ceiling_ / higher : 1.0;

    const std::size_t capacity = minAt_.size();
    while (minCount_ > 0 && minGain_[(minHead_ + minCount_ - 1) % capacity] >= needed) {
        --minCount_;
    }
    minAt_[(minHead_ + minCount_) % capacity] = n;
    minGain_[(minHead_ + minCount_) % capacity] = needed;
    ++minCount_;

    const std::int64_t q = n - static_cast<std::int64_t>(lookAhead_);
    if (q < 0) {
        return false;
    }
    while (minAt_[minHead_] < q) {
        minHead_ = (minHead_ + 1) % capacity;
        --minCount_;
    }
    // Every released gain averaged for frame q is at most the least needed
    // over a look-ahead that holds q, so the average is at most q's own.
    released_ = std::min(minGain_[minHead_], 1.0 - (1.0 - released_) * releaseKeep_);
    const auto fixed = static_cast<std::int64_t>(released_ * kFixedOne);
    const auto ring = static_cast<std::size_t>(q % static_cast<std::int64_t>(averaged_.size()));
    sum_ += fixed - averaged_[ring];
    averaged_[ring] = fixed;

    const std::int64_t real = q - static_cast<std::int64_t>(lookAhead_);
    if (real < 0 || real >= received_) {
        return false;  // the silence before the input or after its end
    }
    const double gain = static_cast<double>(sum_) / (static_cast<double>(averaged_.size()) * kFixedOne);
    deepest_ = std::min(deepest_, gain);
    squashed_ += gain <= kSquashedGain ? 1 : 0;
    for (int ch = 0; ch < channels_; ++ch) {
        out[ch] = static_cast<float>(Sample(q, ch) * gain);
    }
    ++emitted_;
    return true;
}

std::size_t TruePeakLimiter::Process(const float* in, std::size_t frames, float* out)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        ++received_;
        written +=
            Push(in + i * static_cast<std::size_t>(channels_), out + written * static_cast<std::size_t>(channels_)) ? 1
                                                                                                                    : 0;
    }
    return written;
}

std::size_t TruePeakLimiter::Flush(float* out)
{
    std::size_t written = 0;
    while (emitted_ < received_) {
        written += Push(zeros_.data(), out + written * static_cast<std::size_t>(channels_)) ? 1 : 0;
    }
    return written;
}
