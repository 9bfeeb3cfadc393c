// NativeStretcher: output that follows the input period by period. The input
// passes as it came while the continuation keeps to the schedule; once it
// runs ahead a period goes in (a fade from the continuation into the period
// before it), once it falls behind one comes out (a fade into the period
// after it).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/native_kernels.h"
#include "native_design.h"
#include "native_schedule.h"
#include "native_stretcher.h"

namespace lentavo {

namespace {

// How far behind the schedule one rate change may leave the continuation
// where periods are followed up to kPeriodFastestSpeed.
std::int64_t FarBehindFrames(const NativeGeometry& g)
{
    const auto fastestRest = static_cast<std::int64_t>((NativeStretcher::kMaxSpeed - 1.0) * g.sequenceFrames);
    return NativeLeadFrames(g) + fastestRest;
}

}  // namespace

// Writes the next frames of the period cross-fade under way.
void NativeStretcher::EmitBlend(std::int32_t frames, std::uint8_t* dst)
{
    const std::uint8_t* base = raw_.get() - bufStart_ * frameBytes_;
    const detail::NativeKernels& kernels = detail::ActiveNativeKernels();
    // The weights a few at a time, on the stack: each is a function of its
    // place in the fade alone.
    constexpr std::int32_t kChunk = 128;
    float fadeIn[kChunk];
    float fadeOut[kChunk];
    std::int32_t done = 0;
    while (done < frames) {
        const std::int32_t n = std::min(kChunk, frames - done);
        const std::int32_t k = blendLength_ - blendLeft_;
        kernels.fadeWeights(k, blendLength_, n, fadeIn, fadeOut);
        CrossFadeInput(base + (blendTail_ + k) * frameBytes_, base + (blendHead_ + k) * frameBytes_, fadeOut, fadeIn, n,
                       dst + static_cast<std::int64_t>(done) * frameBytes_);
        blendLeft_ -= n;
        done += n;
        reflected_ = std::max(reflected_, std::max(blendTail_, blendHead_) + k + n);
    }
}

// Starts a period's cross-fade at output position `outputPos` where the
// continuation has left the schedule: a period in when it runs ahead below
// speed 1, one out when it falls behind above. False when it keeps to the
// schedule or no period fits.
inline bool NativeStretcher::StartPeriod(std::int64_t outputPos, std::int64_t sequenceStart)
{
    const double speed = AnchorAt(outputPos).speed;
    const bool slow = speed < 1.0;
    const std::int64_t ahead = continuation_ - NominalInput(outputPos);
    if (!(slow ? ahead > 0 : ahead < 0)) {
        return false;
    }
    const bool everySpeed = geometry_.periodMode == NativePeriodMode::kAllSpeeds;
    // A continuation that a rate change left far ahead of a slow schedule
    // matches the span before it instead: the span after it may lie past
    // the input held.
    const std::int32_t match = geometry_.periodMatchFrames;
    const bool matchBefore =
        slow && everySpeed && continuation_ + match + geometry_.coarseStep + 4 > HorizonOf(sequenceStart).end;
    const std::int32_t period = ChoosePeriod(matchBefore ? continuation_ - match : continuation_, speed);
    if (period <= 0) {
        return false;
    }
    blendTail_ = continuation_;
    blendLength_ = period;
    if (slow) {
        blendHead_ = continuation_ - period;
    } else {
        // Above speed 2 a shorter fade takes out the period and more, so
        // that the output keeps up.
        blendHead_ = continuation_ + period;
        // A continuation left far behind takes out whole periods more at
        // once: from speed 2 on one at a time only keeps pace. One change
        // may leave it a lead and a sequence at the highest speed behind (a
        // splice's offset, and the rest of a sequence that turned to a speed
        // that does not follow periods and passed as it came); further
        // behind, rates that turn back and forth at every block have piled
        // up such lags, and they would outgrow the input buffer. Where the
        // output follows periods at every speed, any lag (a fade a rate
        // change ran on into left it) is made up at once: whole periods out
        // up to or past the schedule, in a fade that ends on it (a period at
        // most), so that the output no longer trails the schedule. (Within the
        // frame or two a copy loses, one period out keeps pace.)
        const bool catchUp = everySpeed && -ahead > static_cast<std::int64_t>(std::ceil(speed));
        if (catchUp) {
            blendHead_ = continuation_ + ((-ahead + period - 1) / period) * period;
        } else if (!everySpeed && -ahead > FarBehindFrames(geometry_)) {
            blendHead_ = continuation_ + (-ahead / period) * period;
        }
        if (speed > 2.0 || catchUp) {
            const double gap = catchUp ? static_cast<double>(blendHead_ - continuation_ + ahead) : period;
            const double fade = std::min(gap / (speed - 1.0), static_cast<double>(period));
            blendLength_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(fade));
        }
    }
    blendLeft_ = blendLength_;
    blendSpeed_ = speed;
    return true;
}

inline NativeStretcher::Horizon NativeStretcher::HorizonOf(std::int64_t sequenceStart) const
{
    const std::int64_t lookahead = LookaheadAt(sequenceStart);
    const std::int64_t nominal = NominalInput(sequenceStart);
    return Horizon{nominal + lookahead, lookahead <= SettledLookahead(AnchorAt(sequenceStart).speed)};
}

// How many more frames the fade under way may take from outputPos on, in
// the sequence whose input ends before the horizon. Its leading side reads a
// frame more each frame. Where the speed has settled each later sequence's
// horizon gains `speed` frames a frame (less one for the rounding), so below
// speed 1 the fade runs out of input unless it ends in time, from 1 on only
// where it already reaches the horizon; after a rate change the horizon
// stays put, and the fade ends within it, a coarse frame and a few short of
// it so that a period put in next can still match the span before it.
// Above 1 a fade that a rate change ran on into (one that puts a period in,
// or takes one out at a lower speed) ends once its leading side falls
// behind the schedule, so that the output does not trail it.
inline std::int64_t NativeStretcher::BlendRoom(const Horizon& horizon, std::int64_t outputPos) const
{
    const double speed = AnchorAt(outputPos).speed;
    const std::int64_t h = geometry_.sequenceFrames;
    const std::int64_t read = std::max(blendTail_, blendHead_) + (blendLength_ - blendLeft_);
    const std::int64_t spare = horizon.end - read;
    std::int64_t room = blendLeft_;
    if (!horizon.growing) {
        room = std::min(room, spare - geometry_.coarseStep - 4);
    } else if (speed < 1.0) {
        const double gain = static_cast<double>(spare - 2) - speed * static_cast<double>(h);
        const double frames = gain / (1.0 - speed);
        room = std::max(spare, frames < static_cast<double>(room) ? static_cast<std::int64_t>(frames) : room);
    } else if (read + h + 2 > horizon.end) {
        room = spare;
    }
    if (speed > 1.0) {
        // The copy before a period out leaves the continuation up to the
        // speed's frames behind, which the settled fade makes up.
        const double lead = static_cast<double>(read - NominalInput(outputPos)) + std::ceil(speed);
        room =
            std::min(room, std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(lead, 0.0) / (speed - 1.0))));
    }
    return room;
}

// Whether the fade under way may need to end sooner: as it starts, and
// after a rate change until it has settled. A fade that started at the
// settled speed in force fits the horizon's growth for all its length.
inline bool NativeStretcher::BlendMayOutrun(std::int64_t outputPos, const Horizon& horizon) const
{
    return blendLeft_ == blendLength_ || anchorCount_ > 1 || AnchorAt(outputPos).speed != blendSpeed_ ||
           !horizon.growing;
}

// Ends the fade under way in `rest` frames (fewer than it had left), at the
// same share of the fade done and reading on from where it is.
inline void NativeStretcher::ShortenBlend(std::int64_t rest)
{
    const std::int64_t done = blendLength_ - blendLeft_;
    const std::int64_t shortDone = (done * rest + blendLeft_ / 2) / blendLeft_;
    blendTail_ += done - shortDone;
    blendHead_ += done - shortDone;
    blendLength_ = static_cast<std::int32_t>(shortDone + rest);
    blendLeft_ = static_cast<std::int32_t>(rest);
}

// Frames to copy from output position `outputPos` on, at most `limit`: up to
// the frame where the continuation leaves the schedule, or to the next rate
// change. Within one rate the continuation only gains on the schedule while
// copying (below speed 1) or only loses (above), so that frame is found by
// halving.
inline std::int64_t NativeStretcher::FramesOnSchedule(std::int64_t outputPos, std::int64_t limit) const
{
    for (std::int64_t i = anchorCount_ - 1; i > 0 && anchors_[static_cast<std::size_t>(i)].output > outputPos; --i) {
        limit = std::min(limit, anchors_[static_cast<std::size_t>(i)].output - outputPos);
    }
    const Anchor& rate = AnchorAt(outputPos);
    const bool slow = rate.speed < 1.0;
    auto leaves = [&](std::int64_t k) {
        const std::int64_t a = continuation_ + k - NominalInput(outputPos + k);
        return slow ? a > 0 : a < 0;
    };
    // The first k below limit that leaves, or limit, lies in [lo, hi]. The
    // lead changes by about 1 - speed a frame, so the frame where it turns
    // is known to within a frame or two; two probes there mostly settle it,
    // and halving does the rest.
    std::int64_t lo = 1;
    std::int64_t hi = limit;
    const double gap =
        static_cast<double>(rate.input - continuation_) + static_cast<double>(outputPos - rate.output) * rate.speed;
    const double guess = gap / (1.0 - rate.speed);
    const std::int64_t k =
        guess < 1.0 ? 1 : (guess < static_cast<double>(limit - 1) ? static_cast<std::int64_t>(guess) + 1 : limit);
    if (k < limit && !leaves(k)) {
        lo = k + 1;
        if (lo < hi) {
            if (leaves(lo)) {
                hi = lo;
            } else {
                ++lo;
            }
        }
    } else {
        hi = k;
        if (lo < hi) {
            if (leaves(k - 1)) {
                hi = k - 1;
            } else {
                lo = k;
            }
        }
    }
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (leaves(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// The earliest input the sequences after this point may read: a period
// before the continuation, and what the fade under way reads.
inline std::int64_t NativeStretcher::LowestPeriodRead() const
{
    const std::int64_t lowest = continuation_ - geometry_.periodLongFrames;
    return blendLeft_ > 0 ? std::min(lowest, std::min(blendTail_, blendHead_)) : lowest;
}

// Whether the fade under way at outputPos runs on unchecked through the
// sequences from nextSequence on: with one rate in force, a fade that
// started at its speed is never checked again once the horizon grows, and
// from one sequence on it grows for every later one.
inline bool NativeStretcher::BlendOutlastsChecks(std::int64_t outputPos, std::int64_t nextSequence) const
{
    return anchorCount_ == 1 && AnchorAt(outputPos).speed == blendSpeed_ && HorizonOf(nextSequence).growing;
}

// Whether a copy from outputPos on may run through the next `frames` without
// stopping at each sequence's start: with one rate in force, where each
// frame copied moves the nominal position by at most one frame below speed
// 1 (at least one above), so that once the continuation leaves the
// schedule it stays off it and FramesOnSchedule finds the same frame
// however far it looks. The nominal position is a product rounded to
// double, whose error grows with the position: it must stay well below
// the speed's distance from 1.
inline bool NativeStretcher::CopyOutlastsChecks(std::int64_t outputPos, std::int64_t frames) const
{
    if (anchorCount_ != 1) {
        return false;
    }
    const Anchor& a = anchors_[0];
    const double furthest = static_cast<double>(outputPos + frames + 1 - a.output) * a.speed;
    return std::abs(1.0 - a.speed) * 0x1p51 > furthest;
}

std::int32_t NativeStretcher::DueSequenceFrames() const
{
    const std::int32_t h = geometry_.sequenceFrames;
    // With one rate in force (and no pause shortening) the due sequences
    // follow one another with nothing between them that changes how they
    // are written, so EmitPeriods takes them at once, as it would one by
    // one.
    if (geometry_.periodMode != NativePeriodMode::kAllSpeeds || anchorCount_ != 1 || pauseTrack_ ||
        !FollowsPeriods(emitted_)) {
        return h;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(DueFrames(emitted_, received_), INT32_MAX / h * h));
}

// Sequences that follow the input period by period: one, or a run of whole
// ones (DueSequenceFrames), written as the same number of calls would write
// them. Each sequence end does what AdvanceOutput does after a call, and
// each sequence start what a call does first (the fade under way checked
// against its horizon); a fade that no later check would shorten, and so
// one fade kernel call, runs on through the sequences it spans.
void NativeStretcher::EmitPeriods(std::int32_t frames, std::uint8_t* dst)
{
    if (!started_) {
        continuation_ = NominalInput(emitted_);
        started_ = true;
    }
    const std::uint8_t* base = raw_.get() - bufStart_ * frameBytes_;
    // Where periods are followed at every speed the look-ahead follows the
    // speed, and what a rate change leaves under way is kept within it.
    const bool bounded = geometry_.periodMode == NativePeriodMode::kAllSpeeds;
    const std::int32_t h = std::min(frames, geometry_.sequenceFrames);
    Horizon horizon;
    bool horizonKnown = false;
    std::int32_t done = 0;
    std::int32_t sequenceEnd = h;  // of the sequence that `done` lies in
    // After n more frames from `done`: the last sequence end they passed
    // keeps what its sequence reads (lowestAt gives it for the end passed).
    auto passSequenceEnds = [&](std::int32_t n, auto lowestAt) {
        if (done + n > sequenceEnd) {
            const std::int32_t passed = sequenceEnd + (done + n - 1 - sequenceEnd) / h * h;
            KeepFromSequenceAt(emitted_ + passed, lowestAt(passed));
            sequenceEnd = passed + h;
            horizonKnown = false;
        }
    };
    while (done < frames) {
        if (done == sequenceEnd) {
            KeepFromSequenceAt(emitted_ + done, LowestPeriodRead());
            sequenceEnd += h;
            horizonKnown = false;
        }
        const std::int64_t sequenceStart = emitted_ + sequenceEnd - h;
        if (blendLeft_ > 0) {
            if (bounded) {
                if (!horizonKnown) {
                    horizon = HorizonOf(sequenceStart);
                    horizonKnown = true;
                }
                const std::int64_t room =
                    BlendMayOutrun(emitted_ + done, horizon) ? BlendRoom(horizon, emitted_ + done) : blendLeft_;
                if (room < blendLeft_) {
                    ShortenBlend(std::max<std::int64_t>(room, 1));
                }
            }
            std::int32_t end = sequenceEnd;
            if (blendLeft_ > sequenceEnd - done && sequenceEnd < frames &&
                BlendOutlastsChecks(emitted_ + done, emitted_ + sequenceEnd)) {
                end = frames;
            }
            const std::int32_t n = std::min(blendLeft_, end - done);
            EmitBlend(n, dst + static_cast<std::int64_t>(done) * frameBytes_);
            // The fade is still under way at the end it passed.
            passSequenceEnds(n, [&](std::int32_t) { return LowestPeriodRead(); });
            done += n;
            if (blendLeft_ == 0) {
                continuation_ = blendHead_ + blendLength_;
            }
            continue;
        }
        const std::int64_t pos = emitted_ + done;
        const bool follow = FollowsPeriods(pos);
        if (follow && StartPeriod(pos, sequenceStart)) {
            continue;
        }
        const std::int32_t end = sequenceEnd < frames && CopyOutlastsChecks(pos, frames - done) ? frames : sequenceEnd;
        const auto n = static_cast<std::int32_t>(follow ? FramesOnSchedule(pos, end - done) : end - done);
        std::memcpy(dst + static_cast<std::int64_t>(done) * frameBytes_, base + continuation_ * frameBytes_,
                    static_cast<std::size_t>(n) * static_cast<std::size_t>(frameBytes_));
        // The continuation at the end the copy passed.
        passSequenceEnds(
            n, [&](std::int32_t passed) { return continuation_ + (passed - done) - geometry_.periodLongFrames; });
        continuation_ += n;
        done += n;
        reflected_ = std::max(reflected_, continuation_);
    }
    AdvanceOutput(frames, LowestPeriodRead());
}

}  // namespace lentavo
