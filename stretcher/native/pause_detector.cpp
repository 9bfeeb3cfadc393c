#include "pause_detector.h"

#include <algorithm>

namespace lentavo {

namespace {

// The floor never drops below this mean energy (on the search scale, a
// quarter of the 16-bit one): digital silence then is a floor like any other,
// and a faint hiss above it is not taken for speech.
constexpr std::int64_t kFloorMin = 4;
// Nor above -40 dBFS (full scale is 8192 on the search scale): a stream that
// starts with sound that never dips, a held note or a word, would otherwise
// make its floor of it, and what is louder than -31 dBFS is never a pause.
constexpr std::int64_t kFloorMax = 6711;
// Speech starts ten times above the floor (10 dB) and ends below twice it
// (3 dB): the wide gap keeps a word's quiet syllables and fading ends in it,
// which a pause played faster would otherwise shorten and merge, while room
// noise at the quietest moments' level still counts as noise.
constexpr std::int64_t kOnRatio = 10;
constexpr std::int64_t kOffRatio = 2;
// The first frames count as speech while the floor settles: a stream that
// starts in the middle of a word is never shortened there.
constexpr std::int64_t kSettlingFrames = 30;

}  // namespace

PauseDetector::PauseDetector(std::int32_t frameFrames, std::int32_t channels, std::int32_t minPauseFrames,
                             std::int32_t marginFrames)
    : frameFrames_(frameFrames),
      channels_(channels),
      frameSamples_(static_cast<std::int64_t>(frameFrames) * channels),
      minPauseFrames_(minPauseFrames),
      marginFrames_(marginFrames)
{
}

void PauseDetector::Reset()
{
    sum_ = 0;
    filled_ = 0;
    analysed_ = 0;
    recent_.fill(0);
    minima_.fill(0);
    spanMinimum_ = 0;
    loud_ = true;
    speech_ = true;
    runStart_ = 0;
}

// The floor is the least mean of a few frames over the spans of the window
// (a minimum per span, the window's spans in a ring): the mean smooths a
// single quiet frame away, and the window follows room noise that grows
// within a couple of seconds, while the dips between words hold it down. The
// frame itself is weighed against it, so that a pause is found where it
// starts.
bool PauseDetector::IsSpeech(std::int64_t frameEnergy)
{
    const std::int64_t k = analysed_;
    recent_[static_cast<std::size_t>(k) % kSmoothed] = frameEnergy;
    const auto seen = static_cast<std::int64_t>(std::min<std::int64_t>(k + 1, kSmoothed));
    std::int64_t sum = 0;
    for (std::int64_t i = 0; i < seen; ++i) {
        sum += recent_[static_cast<std::size_t>(i)];
    }
    const std::int64_t smoothed = sum / seen;
    if (k % kSpanFrames == 0) {
        spanMinimum_ = smoothed;
    }
    spanMinimum_ = std::min(spanMinimum_, smoothed);
    const std::int64_t spans = std::min<std::int64_t>(k / kSpanFrames, static_cast<std::int64_t>(kSpans));
    std::int64_t floor = spanMinimum_;
    for (std::int64_t i = 0; i < spans; ++i) {
        floor = std::min(floor, minima_[static_cast<std::size_t>(i)]);
    }
    if (k % kSpanFrames == kSpanFrames - 1) {
        minima_[static_cast<std::size_t>(k / kSpanFrames) % kSpans] = spanMinimum_;
    }
    floor = std::clamp(floor, kFloorMin, kFloorMax);
    loud_ = loud_ ? frameEnergy >= floor * kOffRatio : frameEnergy > floor * kOnRatio;
    return loud_ || k < kSettlingFrames;
}

PauseDetector::Step PauseDetector::Decide(std::int64_t energy)
{
    const std::int64_t k = analysed_;
    const bool speech = IsSpeech(energy);
    ++analysed_;
    const std::int64_t frame = frameFrames_;
    Step step;
    if (speech) {
        if (!speech_ && k - runStart_ >= minPauseFrames_) {
            step.speechResumed = true;
            step.at = (k - marginFrames_) * frame;
        }
        speech_ = true;
        step.settled = (k + 1) * frame;
        return step;
    }
    if (speech_) {
        speech_ = false;
        runStart_ = k;
    }
    const std::int64_t length = k + 1 - runStart_;
    if (length < minPauseFrames_) {
        step.settled = runStart_ * frame;  // the margin or the whole pause: not known yet
        return step;
    }
    if (length == minPauseFrames_) {
        step.pauseFound = true;
        step.at = (runStart_ + marginFrames_) * frame;
    }
    step.settled = (k + 1 - marginFrames_) * frame;
    return step;
}

}  // namespace lentavo
