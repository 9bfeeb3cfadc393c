// NativeStretcher: set-up, the start of a stream and the streaming loop.
#include "native_stretcher.h"

#include <algorithm>

#include "kernels/native_kernels.h"
#include "held_slots.h"
#include "native_design.h"
#include "native_schedule.h"
#include "native_search.h"
#include "pause_track.h"
#include "small_divisor.h"

namespace lentavo {

namespace {

// Input a sequence may read past its nominal position.
std::int32_t LookaheadFrames(const NativeGeometry& g)
{
    const std::int32_t h = g.sequenceFrames;
    const std::int32_t span = std::max(g.matchFrames, g.overlapFrames);
    // A splice reads up to seek + sequence + span past its nominal position
    // (the furthest candidate and what follows it), and a coarse frame more,
    // since the coarse pass works on whole ones.
    const std::int32_t splices = g.seekFrames + h + span + g.coarseStep;
    if (g.periodMode == NativePeriodMode::kOff) {
        return splices;
    }
    // Putting a period in reads from a continuation at most a frame past the
    // nominal position up to a period or a match span on; taking one out
    // reads from a continuation behind it up to two periods on (the fade and
    // what follows) or a period and a match span.
    const std::int32_t pmax = g.periodLongFrames;
    const std::int32_t periodMatch = g.periodMatchFrames;
    const std::int64_t slowReach = h + std::max(pmax, periodMatch) + 4;
    if (g.periodMode == NativePeriodMode::kAllSpeeds) {
        // Right after a rate change the continuation may lead the schedule
        // by what the last speed left (NativeLeadFrames) and a
        // period's fade may still run on: a period and a match span past
        // that, at the highest speed.
        const auto fastest = static_cast<std::int64_t>(h * NativeStretcher::kMaxSpeed) + 1;
        return static_cast<std::int32_t>(std::max<std::int64_t>(
            splices, fastest + NativeLeadFrames(g) + pmax + std::max(pmax, periodMatch) + g.coarseStep + 4));
    }
    const std::int64_t fastReach =
        static_cast<std::int64_t>(h * kPeriodFastestSpeed) + 1 + pmax + std::max(pmax, periodMatch) + 4;
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(splices, g.periodMode == NativePeriodMode::kUpToFastestSpeed ? fastReach : slowReach));
}

// Room for the anchors still pending when a rate changes: that is between
// calls, when the next sequence is not due, so either the input lacks part of
// its look-ahead or the output expected from the input falls short of it by
// less than a sequence. In the first case every pending anchor takes at
// least a frame of the input past the next sequence's nominal position (under
// a look-ahead); in the second every one takes at least a frame of that
// expected output, since SetRate folds a change whose stretch rounds to no
// output into the next one. Beside them sits the anchor in force.
std::int64_t AnchorRoom(std::int32_t lookaheadFrames, std::int32_t sequenceFrames)
{
    return std::max(lookaheadFrames, sequenceFrames) + 64;
}

// The input the buffer holds at once: from the earliest input a sequence may
// read (the previous sequence's tail, or its own seek window, up to a
// sequence at the highest speed before its nominal position) to the input
// that makes the next sequence due (up to a sequence at the highest speed
// after it), with room to spare. The spare room is what lets a continuation
// trail the schedule: a sequence that follows periods and turns faster than
// 2.5 part way copies its rest at speed 1, and sequences that start at 2.0
// keep that lag, so schedules that switch between the two at every block
// need far more than one sequence at the highest speed behind.
std::int64_t BufferFrames(const NativeGeometry& g, std::int32_t lookaheadFrames)
{
    const std::int64_t h = g.sequenceFrames;
    const std::int64_t w = g.seekFrames;
    const std::int64_t span = std::max(g.matchFrames, g.overlapFrames);
    const auto fastest = static_cast<std::int64_t>(g.sequenceFrames * NativeStretcher::kMaxSpeed) + 1;
    std::int64_t frames = 4 * w + 4 * h + 2 * span + 2 * fastest + 2 * static_cast<std::int64_t>(g.coarseStep) +
                          4 * NativeStretcher::kKeepMarginFrames;
    if (g.periodMode != NativePeriodMode::kOff) {
        frames += 2 * static_cast<std::int64_t>(lookaheadFrames) + 4 * static_cast<std::int64_t>(g.periodLongFrames);
    }
    if (g.periodMode == NativePeriodMode::kAllSpeeds) {
        // A fade that runs on past a change to a higher speed leaves the
        // continuation behind the schedule by up to the highest speed's
        // input over a period, kept until the next period out catches up.
        frames += static_cast<std::int64_t>(NativeStretcher::kMaxSpeed * g.periodLongFrames) +
                  2 * static_cast<std::int64_t>(g.periodLongFrames);
    }
    return frames;
}

}  // namespace

bool NativeStretcher::IsValid(const NativePauses& pauses)
{
    const bool limit = pauses.maxPauseMillis == 0 ||
                       (pauses.maxPauseMillis >= kMinMaxPauseMillis && pauses.maxPauseMillis <= kMaxMaxPauseMillis);
    const bool speed = pauses.pauseSpeed == 0.0 || (pauses.pauseSpeed >= 1.0 && pauses.pauseSpeed <= kMaxSpeed);
    return limit && speed;
}

bool NativeStretcher::IsValid(const NativePauses& pauses, NativeLatency latency)
{
    return IsValid(pauses) && !(latency == NativeLatency::kLow && pauses.On());
}

bool NativeStretcher::IsValid(const NativeConfig& config)
{
    return config.sampleRate >= kMinSampleRate && config.sampleRate <= kMaxSampleRate && config.channels >= 1 &&
           config.channels <= kMaxChannels &&
           (config.format == SampleFormat::kInt16 || config.format == SampleFormat::kFloat32);
}

NativeStretcher::NativeStretcher(const NativeConfig& config, NativeLatency latency)
    : NativeStretcher(config, NativePauses{}, latency)
{
}
NativeStretcher::NativeStretcher(const NativeConfig& config, const NativePauses& pauses, NativeLatency latency)
    : NativeStretcher(config,
                      NativeGeometryFor(config.sampleRate,
                                        latency == NativeLatency::kLow ? LowLatencyNativeDesign() : NativeDesign{}),
                      pauses)
{
    valid_ = valid_ && IsValid(pauses, latency);
}
NativeStretcher::~NativeStretcher() = default;

NativeStretcher::NativeStretcher(const NativeConfig& config, const NativeGeometry& geometry, const NativePauses& pauses)
    : config_(config), pauses_(pauses), valid_(IsValid(config) && IsValid(pauses)), geometry_(geometry)
{
    valid_ = valid_ && geometry_.sequenceFrames >= 1 && geometry_.overlapFrames >= 1 && geometry_.matchFrames >= 1 &&
             geometry_.seekFrames >= 0 && geometry_.coarseStep <= kMaxCoarseStep;
    if (!valid_) {
        return;
    }
    channels_ = config.channels;
    frameBytes_ = channels_ * BytesPerSample(config.format);
    frameDivisor_ = DivisorOf(frameBytes_);
    coarseDivisor_ = DivisorOf(std::max(geometry_.coarseStep, 1));
    sequenceDivisor_ = DivisorOf(geometry_.sequenceFrames);
    const std::int32_t h = geometry_.sequenceFrames;
    lookaheadFrames_ = LookaheadFrames(geometry_);
    naturalReachBack_ = NaturalReachBackOf(geometry_);
    changeLookahead_ = ReachAt(kMaxSpeed);
    capacityFrames_ = BufferFrames(geometry_, lookaheadFrames_);
    ringFrames_ = NaturalRingFrames();
    anchorRoom_ = AnchorRoom(lookaheadFrames_, h);
    if (pauses.On()) {
        anchorRoom_ += ShortenPauses();
    }
    PlaceArrays();
    if (pauseTrack_) {
        probeAnchors_.assign(static_cast<std::size_t>(anchorRoom_), Anchor{});
    }
    Reset();
}

void NativeStretcher::Reset()
{
    if (!valid_) {
        return;
    }
    bufStart_ = 0;
    bufEnd_ = 0;
    keepFrom_ = 0;
    heldOrigin_ = 0;
    coarseUncounted_ = false;
    cutFrames_ = 0;
    searchEnd_ = 0;
    windowStart_ = 0;
    windowEnd_ = 0;
    coarseStart_ = 0;
    coarseEnd_ = 0;
    coarseBuilt_ = 0;
    received_ = 0;
    emitted_ = 0;
    continuation_ = 0;
    reflected_ = 0;
    blendTail_ = 0;
    blendHead_ = 0;
    blendLength_ = 0;
    blendLeft_ = 0;
    started_ = false;
    anchors_[0] = Anchor{0, 0, speed_, factor_, false};
    anchorCount_ = 1;
    NoteAnchors();
    if (pauseTrack_) {
        pauseTrack_->Reset(Rate{speed_, factor_});
        settledFrames_ = 0;
    }
}

std::int64_t NativeStretcher::Process(const void* src, std::int64_t srcBytes, void* dst)
{
    if (!valid_ || srcBytes < 0) {
        return -1;
    }
    std::int64_t frames = Quotient(frameDivisor_, srcBytes);
    // The count of what is due only matters without a destination.
    const bool partFrame = frames * frameBytes_ != srcBytes;
    if (partFrame || (srcBytes > 0 && src == nullptr) || (dst == nullptr && OutputBytesFor(srcBytes) > 0)) {
        return -1;
    }
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dst);
    if (InNaturalRun()) {
        return ProcessNatural(in, frames, out);
    }
    LeaveNaturalRun();
    return ProcessSequences(in, frames, out);
}

// A call that splices or follows periods, or that starts or ends a natural
// run: the due sequences (one at a time, or a run of them where
// DueSequenceFrames says so) between the parts of the block the buffer
// takes. Returns the bytes written.
std::int64_t NativeStretcher::ProcessSequences(const std::uint8_t* in, std::int64_t frames, std::uint8_t* out)
{
    std::int64_t written = 0;
    for (;;) {
        written += EmitNaturalRun(out + written) * frameBytes_;
        while (Ready(emitted_, received_)) {
            const std::int32_t due = DueSequenceFrames();
            EmitSequence(due, out + written);
            written += static_cast<std::int64_t>(due) * frameBytes_;
        }
        if (frames == 0) {
            break;
        }
        const std::int64_t taken = Append(in, frames);
        if (taken == 0) {
            break;  // cannot happen: the buffer holds a look-ahead and more
        }
        if (pauseTrack_) {
            FeedPauses(in, taken);
        }
        in += taken * frameBytes_;
        frames -= taken;
        received_ += taken;
    }
    return written;
}

}  // namespace lentavo
