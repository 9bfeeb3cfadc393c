// NativeStretcher: pause shortening, from the detector's decisions to the
// anchors of the schedule. Each anchor lands at an input position the output
// has not reached: the output waits for the detector (native_schedule.h's
// ScheduledFrames), and a change of rate between speech and pause is then a
// rate change like any other, spliced by the engine.
#include <algorithm>
#include <limits>
#include <memory>

#include "frame_geometry.h"
#include "native_schedule.h"
#include "pause_track.h"

namespace lentavo {

namespace {

// Analysis frames, the shortest pause that is shortened and the margin kept
// next to speech.
constexpr std::int32_t kAnalysisMicros = 10000;
constexpr std::int32_t kMinPauseFrames = 15;
constexpr std::int32_t kMarginFrames = 4;
// A hold keeps the input from where it started: it moves on by one sequence
// after a second of input, so that what is held stays bounded.
constexpr std::int32_t kHopMicros = 1000000;
constexpr std::int64_t kChunkFrames = 256;

}  // namespace

NativeStretcher::PauseTrack::PauseTrack(const NativePauses& pauses, std::int32_t sampleRate, std::int32_t channels,
                                        std::int32_t sequenceFrames)
    : detector(std::max(1, SamplesFor(kAnalysisMicros, sampleRate)), channels, kMinPauseFrames, kMarginFrames),
      samples(static_cast<std::size_t>(kChunkFrames * channels)),
      chunkFrames(kChunkFrames),
      pauseSpeed_(pauses.pauseSpeed),
      maxPauseFrames_(pauses.maxPauseMillis > 0 ? static_cast<std::int64_t>(pauses.maxPauseMillis) * sampleRate / 1000
                                                : 0),
      hopFrames_(SamplesFor(kHopMicros, sampleRate)),
      sequenceFrames_(sequenceFrames)
{
}

void NativeStretcher::PauseTrack::Reset(const Rate& rate)
{
    detector.Reset();
    settled = 0;
    phase_ = Phase::kSpeech;
    speech_ = rate;
    budgetEnd_ = 0;
    holdFrom_ = 0;
    askedCount_ = 0;
}

void NativeStretcher::PauseTrack::Ask(std::int64_t input, const Rate& rate)
{
    // Room runs out only when a host changes the rate at nearly every frame;
    // the latest change then takes the place of the one before.
    if (askedCount_ > 0 && (asked_[askedCount_ - 1].input == input || askedCount_ == kAskedRoom)) {
        asked_[askedCount_ - 1].rate = rate;
        return;
    }
    asked_[askedCount_++] = Asked{input, rate};
}

Rate NativeStretcher::PauseTrack::PauseRate() const
{
    if (pauseSpeed_ <= 0.0) {
        return speech_;
    }
    const double speed = std::min(speech_.speed * pauseSpeed_, kMaxSpeed);
    return Rate{speed, 1.0 / speed};
}

double NativeStretcher::PauseTrack::LargestFactor() const
{
    double factor = speech_.factor;
    for (std::size_t i = 0; i < askedCount_; ++i) {
        factor = std::max(factor, asked_[i].rate.factor);
    }
    return factor;
}

// A rate change at `input` (not before the last anchor's input): it takes
// the last anchor's place where that would start no output of its own.
void NativeStretcher::PauseTrack::Push(std::int64_t input, const Rate& rate, const Anchors& anchors)
{
    Anchor& last = anchors.items[*anchors.count - 1];
    const Anchor next{OutputAt(last, input), input, rate.speed, rate.factor, false};
    if (input <= last.input || *anchors.count == anchors.room) {
        last.speed = rate.speed;
        last.factor = rate.factor;
    } else if (*anchors.count > 1 && next.output == last.output) {
        last = next;
    } else {
        anchors.items[(*anchors.count)++] = next;
    }
}

void NativeStretcher::PauseTrack::ApplyAsked(std::int64_t upTo, const Anchors& anchors)
{
    std::size_t applied = 0;
    while (applied < askedCount_ && asked_[applied].input <= upTo) {
        speech_ = asked_[applied].rate;
        if (phase_ != Phase::kHold) {
            Push(std::max(asked_[applied].input, anchors.items[*anchors.count - 1].input),
                 phase_ == Phase::kInner ? PauseRate() : speech_, anchors);
        }
        ++applied;
    }
    if (applied > 0) {
        std::copy(asked_.begin() + static_cast<std::ptrdiff_t>(applied),
                  asked_.begin() + static_cast<std::ptrdiff_t>(askedCount_), asked_.begin());
        askedCount_ -= applied;
    }
}

void NativeStretcher::PauseTrack::Take(const PauseDetector::Step& step, const Anchors& anchors, std::int64_t emitted)
{
    if (step.pauseFound) {
        ApplyAsked(step.at, anchors);
        const Anchor& last = anchors.items[*anchors.count - 1];
        // The pause started a margin before its inner part, which played at
        // the speech rate; the margin after it will too.
        const std::int64_t margin = static_cast<std::int64_t>(detector.MarginFrames()) * detector.FrameFrames();
        const std::int64_t start = OutputAt(last, step.at - margin);
        const auto marginOut = static_cast<std::int64_t>(static_cast<double>(margin) * speech_.factor + 0.5);
        budgetEnd_ =
            maxPauseFrames_ > 0 ? start + maxPauseFrames_ - marginOut : std::numeric_limits<std::int64_t>::max();
        phase_ = Phase::kInner;
        Push(step.at, PauseRate(), anchors);
    }
    if (step.speechResumed) {
        ApplyAsked(step.at, anchors);
        if (phase_ == Phase::kHold) {
            EndHold(step.at, anchors);
        } else {
            Push(step.at, speech_, anchors);
        }
        phase_ = Phase::kSpeech;
    }
    Settle(step.settled, anchors, emitted);
}

void NativeStretcher::PauseTrack::Settle(std::int64_t to, const Anchors& anchors, std::int64_t emitted)
{
    ApplyAsked(to, anchors);
    settled = std::max(settled, to);
    if (phase_ == Phase::kInner && OutputAt(anchors.items[*anchors.count - 1], settled) > budgetEnd_) {
        StartHold(anchors, emitted);
    } else if (phase_ == Phase::kHold && settled - holdFrom_ >= hopFrames_) {
        Hop(anchors);
    }
}

// The pause has played its longest: from output position budgetEnd_ on,
// nothing more is due until speech comes back, and the output then splices
// to the margin before it.
void NativeStretcher::PauseTrack::StartHold(const Anchors& anchors, std::int64_t emitted)
{
    const Anchor& last = anchors.items[*anchors.count - 1];
    // On a sequence's start, so that the sequence there is the splice (and,
    // for a hop, moves what the output reads on).
    const std::int64_t from = std::max({budgetEnd_, last.output, emitted});
    const std::int64_t h = sequenceFrames_;
    const Anchor hold{(from + h - 1) / h * h, settled, speech_.speed, 0.0, true};
    if (hold.output == last.output || *anchors.count == anchors.room) {
        anchors.items[*anchors.count - 1] = hold;
    } else {
        anchors.items[(*anchors.count)++] = hold;
    }
    phase_ = Phase::kHold;
    holdFrom_ = settled;
}

// A long hold plays one sequence of the pause where it has got to and holds
// again: the input it began at can then go.
void NativeStretcher::PauseTrack::Hop(const Anchors& anchors)
{
    Anchor& last = anchors.items[*anchors.count - 1];
    last.input = settled;
    if (*anchors.count < anchors.room) {
        anchors.items[(*anchors.count)++] = Anchor{last.output + sequenceFrames_, settled, speech_.speed, 0.0, true};
    }
    holdFrom_ = settled;
}

void NativeStretcher::PauseTrack::EndHold(std::int64_t input, const Anchors& anchors)
{
    Anchor& last = anchors.items[*anchors.count - 1];
    last.input = std::max(input, last.input);
    last.speed = speech_.speed;
    last.factor = speech_.factor;
}

void NativeStretcher::PauseTrack::Finish(std::int64_t received, const Anchors& anchors)
{
    ApplyAsked(received, anchors);
    const std::int64_t margin = static_cast<std::int64_t>(detector.MarginFrames()) * detector.FrameFrames();
    const std::int64_t end = std::max(received - margin, settled);
    if (phase_ == Phase::kHold) {
        EndHold(end, anchors);
    } else if (phase_ == Phase::kInner) {
        Push(end, speech_, anchors);
    }
    phase_ = Phase::kSpeech;
    settled = received;
}

// Sets pause shortening up: the tracks, and room for the input the output
// waits on (the decisions' delay, and a hold) and for the anchors the pauses
// add. Returns the room for anchors it adds.
std::int64_t NativeStretcher::ShortenPauses()
{
    pauseTrack_ = std::make_unique<PauseTrack>(pauses_, config_.sampleRate, channels_, geometry_.sequenceFrames);
    pauseProbe_ = std::make_unique<PauseTrack>(*pauseTrack_);
    const std::int64_t frame = pauseTrack_->detector.FrameFrames();
    capacityFrames_ += SamplesFor(kHopMicros, config_.sampleRate) + 2 * static_cast<std::int64_t>(lookaheadFrames_) +
                       (kMinPauseFrames + kMarginFrames + 4) * frame;
    return 256;
}

// The stretcher's side: the input goes to the detector on the search scale
// (every kernel's conversion gives the plain one's samples), and the
// decisions to the schedule.
void NativeStretcher::FeedPauses(const std::uint8_t* src, std::int64_t frames)
{
    PauseTrack& track = *pauseTrack_;
    const PauseTrack::Anchors anchors{anchors_.get(), &anchorCount_, anchorRoom_};
    while (frames > 0) {
        const std::int64_t n = std::min(frames, track.chunkFrames);
        std::int16_t* samples = track.samples.data();
        ToSearchSamples(src, static_cast<std::size_t>(n * channels_), samples);
        track.detector.Feed(samples, n, [&](const PauseDetector::Step& step) { track.Take(step, anchors, emitted_); });
        src += n * frameBytes_;
        frames -= n;
    }
    settledFrames_ = track.settled;
}

void NativeStretcher::FinishPauses()
{
    const PauseTrack::Anchors anchors{anchors_.get(), &anchorCount_, anchorRoom_};
    pauseTrack_->Finish(received_, anchors);
    settledFrames_ = received_;
}

// The probe ends a copy of the stream, the input from here on speech.
std::int64_t NativeStretcher::PausedTotalOutput(std::int64_t moreFrames) const
{
    *pauseProbe_ = *pauseTrack_;
    std::copy(anchors_.get(), anchors_.get() + anchorCount_, probeAnchors_.begin());
    std::int64_t count = anchorCount_;
    pauseProbe_->Finish(
        received_, PauseTrack::Anchors{probeAnchors_.data(), &count, static_cast<std::int64_t>(probeAnchors_.size())});
    return OutputAt(probeAnchors_[static_cast<std::size_t>(count - 1)], received_ + moreFrames);
}

std::int64_t NativeStretcher::PausedOutputBound(std::int64_t srcFrames) const
{
    const PauseTrack& track = *pauseTrack_;
    const std::int64_t settled = track.settled;
    const std::int64_t ahead = received_ + srcFrames - settled;
    // Every anchor to come rounds its output by at most half a frame, and
    // there are at most two of them an analysis frame (and a hop's sequence
    // a second, less than any rate gives).
    const std::int64_t rounding = 2 * (ahead / track.detector.FrameFrames() + 4);
    const std::int64_t bound = OutputAt(anchors_[static_cast<std::size_t>(anchorCount_ - 1)], settled) +
                               static_cast<std::int64_t>(static_cast<double>(ahead) * track.LargestFactor()) + 1 +
                               rounding;
    const std::int64_t h = geometry_.sequenceFrames;
    const std::int64_t due = bound - emitted_;
    return due < h ? 0 : due / h * h;
}

}  // namespace lentavo
