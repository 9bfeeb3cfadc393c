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
// Speech starts this many times above the floor (9 dB) and ends below three
// times it (4.8 dB): the gap keeps a word's quieter syllables in it.
constexpr std::int64_t kOnRatio = 8;
constexpr std::int64_t kOffRatio = 3;
// The floor falls at once to a quieter frame and rises by 1/256 a frame
// (1.7 dB a second at 10 ms frames): room noise that grows is followed, while
// a second of speech moves it little.
constexpr std::int64_t kRiseShift = 8;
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
    floor_ = 0;
    loud_ = true;
    speech_ = true;
    runStart_ = 0;
}

bool PauseDetector::IsSpeech(std::int64_t energy)
{
    if (floor_ == 0 || energy < floor_) {
        floor_ = std::max(energy, kFloorMin);
    } else {
        floor_ += (floor_ >> kRiseShift) + 1;
    }
    floor_ = std::min(floor_, kFloorMax);
    loud_ = loud_ ? energy >= floor_ * kOffRatio : energy > floor_ * kOnRatio;
    return loud_ || analysed_ < kSettlingFrames;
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
