// The speech/pause decision behind pause shortening: the energy of the last
// eight analysis frames (10 ms each at fixed stream positions) against a
// noise floor, the quietest such energy of the last two seconds or so, with
// hysteresis. Integer arithmetic on the
// search samples only, so that every build and every division of the input
// into blocks gives the same decisions. Part of the source tree only, never
// installed.
#pragma once

#include <array>
#include <cstdint>

namespace lentavo {

class PauseDetector {
public:
    // What one analysis frame settles.
    struct Step {
        // A pause just reached the shortest length that is shortened: its
        // inner part (past the margin after speech) starts at input `at`.
        bool pauseFound = false;
        // Speech came back after such a pause: the margin before it starts
        // at input `at`.
        bool speechResumed = false;
        std::int64_t at = 0;
        // Every input position before this has its part (speech, margin or
        // inner pause) settled.
        std::int64_t settled = 0;
    };

    // frameFrames input frames an analysis frame; a pause is shortened from
    // minPauseFrames analysis frames on, keeping marginFrames at each end.
    PauseDetector(std::int32_t frameFrames, std::int32_t channels, std::int32_t minPauseFrames,
                  std::int32_t marginFrames);
    PauseDetector() = default;

    void Reset();

    // Takes `frames` more frames of search samples (interleaved); calls
    // onStep(const Step&) for each analysis frame they complete.
    template <typename OnStep>
    void Feed(const std::int16_t* samples, std::int64_t frames, OnStep&& onStep)
    {
        const std::int64_t count = frames * channels_;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t v = samples[i];
            sum_ += v * v;
            if (++filled_ == frameSamples_) {
                onStep(Decide(sum_ / frameSamples_));
                sum_ = 0;
                filled_ = 0;
            }
        }
    }

    // Whether the frames analysed so far end in a pause that is shortened.
    bool InLongPause() const { return !speech_ && analysed_ - runStart_ >= minPauseFrames_; }
    std::int32_t FrameFrames() const { return frameFrames_; }
    std::int32_t MarginFrames() const { return marginFrames_; }

private:
    Step Decide(std::int64_t energy);
    bool IsSpeech(std::int64_t energy);

    std::int32_t frameFrames_ = 1;
    std::int32_t channels_ = 1;
    std::int64_t frameSamples_ = 1;
    std::int32_t minPauseFrames_ = 1;
    std::int32_t marginFrames_ = 0;

    static constexpr std::size_t kSmoothed = 8;      // frames an energy is the mean of
    static constexpr std::int64_t kSpanFrames = 25;  // frames a minimum of the floor's window covers
    static constexpr std::size_t kSpans = 8;         // minima in the window

    std::int64_t sum_ = 0;
    std::int64_t filled_ = 0;
    std::int64_t analysed_ = 0;  // analysis frames decided
    std::array<std::int64_t, kSmoothed> recent_{};
    std::array<std::int64_t, kSpans> minima_{};  // the window's past spans, the oldest overwritten
    std::int64_t spanMinimum_ = 0;               // the span under way
    bool loud_ = true;                           // the hysteresis state
    bool speech_ = true;                         // the last frame counted as speech
    std::int64_t runStart_ = 0;                  // first analysis frame of the pause under way
};

}  // namespace lentavo
