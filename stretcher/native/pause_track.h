// NativeStretcher: the state of pause shortening. The detector settles the
// input part by part; each pause it finds becomes rate changes in the
// engine's own schedule (anchors): its inner part at the pause rate and, once
// it has played as long as a pause may, a hold (no output while the pause
// lasts) and a splice past the rest. Rate changes a host asks for wait here
// until the input they start at is settled, so that every anchor keeps to
// input order. Part of the source tree only, never installed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "native_stretcher.h"
#include "pause_detector.h"
#include "rate.h"

namespace lentavo {

struct NativeStretcher::PauseTrack {
    // The anchors a track edits: the engine's own, or the copy FlushBytes
    // ends the stream on.
    struct Anchors {
        Anchor* items;
        std::int64_t* count;
        std::int64_t room;
    };

    enum class Phase { kSpeech, kInner, kHold };

    PauseTrack(const NativePauses& pauses, std::int32_t sampleRate, std::int32_t channels, std::int32_t sequenceFrames);

    void Reset(const Rate& rate);
    // A rate the host asked for at input position `input`.
    void Ask(std::int64_t input, const Rate& rate);
    // One analysis frame's decision.
    void Take(const PauseDetector::Step& step, const Anchors& anchors, std::int64_t emitted);
    // The end of the stream at input position `received`: a pause under way
    // ends there as if speech followed.
    void Finish(std::int64_t received, const Anchors& anchors);
    // The largest length factor the input from `settled` on can play at.
    double LargestFactor() const;

    PauseDetector detector;
    std::int64_t settled = 0;  // input before this has its anchors
    // Search samples of the input being analysed.
    std::vector<std::int16_t> samples;
    std::int64_t chunkFrames = 0;

private:
    struct Asked {
        std::int64_t input = 0;
        Rate rate;
    };
    static constexpr std::size_t kAskedRoom = 64;

    Rate PauseRate() const;
    void Settle(std::int64_t to, const Anchors& anchors, std::int64_t emitted);
    void ApplyAsked(std::int64_t upTo, const Anchors& anchors);
    void Push(std::int64_t input, const Rate& rate, const Anchors& anchors);
    void StartHold(const Anchors& anchors, std::int64_t emitted);
    void Hop(const Anchors& anchors);
    void EndHold(std::int64_t input, const Anchors& anchors);

    double pauseSpeed_ = 0.0;
    std::int64_t maxPauseFrames_ = 0;  // output frames; 0: no limit
    std::int64_t hopFrames_ = 0;       // input a hold spans before it moves on
    std::int32_t sequenceFrames_ = 1;

    Phase phase_ = Phase::kSpeech;
    Rate speech_;                 // the speech rate in force at `settled`
    std::int64_t budgetEnd_ = 0;  // output position where the pause under way has played its longest
    std::int64_t holdFrom_ = 0;   // input position the hold under way last moved to
    std::array<Asked, kAskedRoom> asked_{};
    std::size_t askedCount_ = 0;
};

}  // namespace lentavo
