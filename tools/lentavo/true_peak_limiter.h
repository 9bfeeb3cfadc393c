// A look-ahead limiter that keeps the true peak (the peak of the signal
// between its samples too, found by 4x oversampling) under a ceiling, so
// that --loudness can reach its target on speech with a few loud peaks
// instead of holding the whole gain down for them.
//
// One gain for all channels, so that the image stays where it is. The gain
// each sample needs is the ceiling over the highest oversampled peak next
// to it; the gain applied is the least of those over the next few
// milliseconds, released slowly and then averaged over the look-ahead, so
// that it is down before a peak arrives and never steps. All in plain
// double arithmetic with fixed-point sums: the same input gives the same
// output on every build. Buffers are sized once, in the constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TruePeakLimiter {
public:
    // ceiling: the highest true peak let through, linear (full scale 1.0).
    TruePeakLimiter(int rate, int channels, double ceiling);

    // Takes frames interleaved frames from in and writes as many as are
    // ready to out (room for frames frames), returning how many: the output
    // runs DelayFrames() behind the input.
    std::size_t Process(const float* in, std::size_t frames, float* out);
    // Writes the last DelayFrames() frames (or fewer, when less input came)
    // to out and returns how many.
    std::size_t Flush(float* out);

    std::size_t DelayFrames() const { return delay_; }
    // The deepest gain reduction so far, in dB (0 when nothing was limited).
    double DeepestReductionDb() const;
    // The share of the frames written so far held 6 dB or more down.
    double SquashedShare() const;

private:
    // Takes a frame; writes the one it releases to out and returns true, or
    // returns false while the look-ahead fills.
    bool Push(const float* frame, float* out);
    double PeakAt(std::int64_t at) const;
    double Sample(std::int64_t at, int channel) const;

    int channels_ = 1;
    double ceiling_ = 1.0;
    double releaseKeep_ = 0.0;  // of the reduction left per sample
    std::size_t lookAhead_ = 0;
    std::size_t delay_ = 0;
    std::int64_t pushed_ = 0;    // frames taken, real and flushing zeros
    std::int64_t received_ = 0;  // real frames taken
    std::int64_t emitted_ = 0;

    std::vector<double> taps_;     // three phases (1/4, 1/2, 3/4) of the interpolator
    std::vector<double> history_;  // the last frames taken, interleaved, a ring
    std::size_t historyFrames_ = 0;

    double lastPeak_ = 0.0;  // of the interval before the newest one scored
    // The least needed gain over the look-ahead: a ring of (position, gain)
    // with rising gains.
    std::vector<std::int64_t> minAt_;
    std::vector<double> minGain_;
    std::size_t minHead_ = 0;
    std::size_t minCount_ = 0;

    double released_ = 1.0;
    std::vector<std::int64_t> averaged_;  // released gains in fixed point, a ring
    std::int64_t sum_ = 0;
    double deepest_ = 1.0;
    std::int64_t squashed_ = 0;
    std::vector<float> zeros_;  // a frame of silence, to run past the end
};
