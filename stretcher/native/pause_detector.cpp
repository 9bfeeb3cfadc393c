#include "pause_detector.h"

#include <algorithm>
#include <limits>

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
    onsetLoud_ = false;
    heard_ = false;
    speech_ = true;
    found_ = false;
    runStart_ = 0;
    onset_ = -1;
}

std::int64_t PauseDetector::PendingResume() const
{
    return onset_ >= 0 && found_ ? (onset_ - marginFrames_) * frameFrames_ : std::numeric_limits<std::int64_t>::max();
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
    onsetLoud_ = frameEnergy > floor * kOnRatio;
    heard_ = frameEnergy >= floor * kOffRatio;
    loud_ = loud_ ? heard_ : onsetLoud_;
    return loud_ || k < kSettlingFrames;
}

// Inside a pause: whether frame k confirms the onset a loud frame before it
// started, by being loud too or by the sound having held over the ending
// threshold all the window long. Sound that falls back into the noise
// before either was a click, and stays pause like the frames around it.
bool PauseDetector::ResumesSpeech(std::int64_t k)
{
    if (onset_ >= 0) {
        if (onsetLoud_ || k - onset_ >= kOnsetWindowFrames) {
            return true;
        }
        if (!heard_) {
            onset_ = -1;
        }
    } else if (onsetLoud_) {
        onset_ = k;
    }
    loud_ = false;
    return false;
}

PauseDetector::Step PauseDetector::Decide(std::int64_t energy)
{
    const std::int64_t k = analysed_;
    const bool heard = IsSpeech(energy);
    const bool speech = speech_ ? heard : ResumesSpeech(k);
    ++analysed_;
    const std::int64_t frame = frameFrames_;
    Step step;
    if (speech) {
        if (!speech_ && found_) {
            step.speechResumed = true;
            step.at = (onset_ - marginFrames_) * frame;
        }
        speech_ = true;
        loud_ = true;
        onset_ = -1;
        step.settled = (k + 1) * frame;
        return step;
    }
    if (speech_) {
        speech_ = false;
        found_ = false;
        runStart_ = k;
    }
    // Frames from a waiting onset on may still turn out to be speech.
    const std::int64_t length = QuietEnd() - runStart_;
    if (length < minPauseFrames_) {
        step.settled = runStart_ * frame;  // the margin or the whole pause: not known yet
        return step;
    }
    if (!found_) {
        found_ = true;
        step.pauseFound = true;
        step.at = (runStart_ + marginFrames_) * frame;
    }
    step.settled = (QuietEnd() - marginFrames_) * frame;
    return step;
}

}  // namespace lentavo
