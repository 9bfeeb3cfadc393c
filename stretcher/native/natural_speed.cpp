// NativeStretcher at natural speed: at speed 1.0 with no change pending,
// every due sequence continues the last seamlessly (the continuation is its
// nominal position, so no splice is searched and nothing is blended). The
// output is then the input as it came, copied from wherever it lies, and no
// search state is built.
#include <algorithm>
#include <cstring>

#include "coarse_count.h"
#include "held_slots.h"
#include "native_schedule.h"
#include "native_stretcher.h"

namespace lentavo {

namespace {

void CopyFrames(std::uint8_t* dst, const std::uint8_t* src, std::int64_t frames, std::int32_t frameBytes)
{
    if (frames > 0) {  // a call may have neither a destination nor a block
        std::memcpy(dst, src, static_cast<std::size_t>(frames * frameBytes));
    }
}

// The buffer as a natural run uses it, its frames running on around its end.
// Passed by value, so that the copies' calls leave nothing to load again.
struct HeldBytes {
    std::uint8_t* raw;
    std::int64_t capacity;  // frames
    std::int32_t frameBytes;
};

// `frames` frames from src into the buffer from slot `at` on.
void CopyIn(HeldBytes held, std::int64_t at, const std::uint8_t* src, std::int64_t frames)
{
    const std::int64_t first = held.capacity - at;  // at least 1
    if (frames <= first) {
        CopyFrames(held.raw + at * held.frameBytes, src, frames, held.frameBytes);
        return;
    }
    CopyFrames(held.raw + at * held.frameBytes, src, first, held.frameBytes);
    CopyFrames(held.raw, src + first * held.frameBytes, frames - first, held.frameBytes);
}

// `frames` frames of the buffer from slot `at` on into dst.
void CopyOut(HeldBytes held, std::int64_t at, std::int64_t frames, std::uint8_t* dst)
{
    const std::int64_t first = held.capacity - at;
    if (frames <= first) {
        CopyFrames(dst, held.raw + at * held.frameBytes, frames, held.frameBytes);
        return;
    }
    CopyFrames(dst, held.raw + at * held.frameBytes, first, held.frameBytes);
    CopyFrames(dst + first * held.frameBytes, held.raw, frames - first, held.frameBytes);
}

}  // namespace

// In such a run the next sequence's nominal position is the continuation, so
// what a later sequence reads before it is its seek window and, where the
// output may follow periods, a period's reach back: the input from this far
// before the continuation on stays. Worked out once, at open.
std::int32_t NativeStretcher::NaturalReachBackOf(const NativeGeometry& g)
{
    const std::int32_t reachBack =
        g.periodMode == NativePeriodMode::kOff ? g.seekFrames : std::max(g.periodLongFrames, g.seekFrames);
    return reachBack + static_cast<std::int32_t>(kKeepMarginFrames);
}

// The part of the buffer a natural run's held frames run on around: twice
// the most a run holds once it has let go of what no later sequence reads
// (the look-ahead, a sequence, the reach back and a coarse frame), so that
// it lets go about every look-ahead's worth of input and a stream at speed
// 1.0 writes no more of the buffer than that. Blocks too long to fit beside
// what is held take the way through the whole buffer.
std::int64_t NativeStretcher::NaturalRingFrames() const
{
    const std::int64_t most = static_cast<std::int64_t>(lookaheadFrames_) + geometry_.sequenceFrames +
                              naturalReachBack_ + geometry_.coarseStep;
    return std::min(capacityFrames_, 2 * most);
}

// Counts `frames` more written in such a run and lets go of the input that no
// later sequence reads, as AdvanceOutput does after a sequence.
void NativeStretcher::AdvanceNaturalRun(std::int64_t frames)
{
    continuation_ += frames;
    reflected_ = std::max(reflected_, continuation_);
    emitted_ += frames;
    keepFrom_ = std::max(keepFrom_, continuation_ - naturalReachBack_);
}

// The due sequences of such a run in one copy from the buffer, leaving the
// state as many EmitSequence calls would. Returns the frames written, 0 when
// the stream is not in such a run.
std::int64_t NativeStretcher::EmitNaturalRun(std::uint8_t* dst)
{
    if (!ContinuesNaturally()) {
        return 0;
    }
    const std::int64_t frames = DueFrames(emitted_, received_);
    if (frames == 0) {
        return 0;
    }
    const std::uint8_t* base = raw_.get() - bufStart_ * frameBytes_;
    CopyFrames(dst, base + continuation_ * frameBytes_, frames, frameBytes_);
    AdvanceNaturalRun(frames);
    return frames;
}

// A whole call of such a run whose due sequences DueFramesByDivision counts
// at once (InNaturalRun): the run stays natural throughout, so the call
// writes the sequences due once the block is in, straight from where their
// input lies (the part held from earlier calls, then the caller's block),
// and the buffer takes of the block only what a later sequence may read.
// Returns the bytes written.
std::int64_t NativeStretcher::ProcessNatural(const std::uint8_t* src, std::int64_t frames, std::uint8_t* dst)
{
    // The run continues from its nominal position, so the input past it is
    // what came after the continuation.
    const std::int64_t pending = received_ - continuation_;
    const std::int64_t due = DueFramesPast(pending + frames);
    const std::int64_t fromHeld = std::min(due, pending);
    const std::int64_t held = bufEnd_ - bufStart_;
    const bool blockStays = continuation_ + due - naturalReachBack_ <= received_;
    // Held frames that lie beyond the ring (after a way through the whole
    // buffer) keep that way until they fit in it.
    const bool inRing = heldOrigin_ != 0 || held <= ringFrames_;
    if (held > 0 && blockStays && inRing && (frames <= ringFrames_ - held || WrapHeld(frames))) {
        // The common case, a block that a later sequence reads all of and
        // that fits beside what stays: it joins the input held, and the
        // output is copied from what was held and, past that, from the block
        // itself. A block within the look-ahead goes in first: in this order
        // the copy's loads never wait behind the block's stores (at some
        // layouts the two lie a multiple of 4 KiB apart, which the CPU takes
        // for a conflict). Where the output takes part of the block, it goes
        // first instead, which measures faster with blocks of thousands of
        // frames. The state moves on first, so that nothing is loaded again
        // after the copies. The coarse frames are counted when the run lets
        // go of input or ends (WrapHeld, LeaveNaturalRun), the first to read
        // the count.
        const HeldBytes bytes{raw_.get(), ringFrames_, frameBytes_};
        const std::int64_t to = HeldSlot(bufEnd_);
        const std::int64_t from = HeldSlot(continuation_);
        bufEnd_ += frames;
        received_ += frames;
        coarseUncounted_ = true;
        AdvanceNaturalRun(due);
        if (fromHeld == due) {
            CopyIn(bytes, to, src, frames);
            CopyOut(bytes, from, due, dst);
        } else {
            CopyOut(bytes, from, fromHeld, dst);
            CopyFrames(dst + fromHeld * bytes.frameBytes, src, due - fromHeld, bytes.frameBytes);
            CopyIn(bytes, to, src, frames);
        }
        return due * bytes.frameBytes;
    }
    LeaveNaturalRun();
    CopyFrames(dst, raw_.get() + (continuation_ - bufStart_) * frameBytes_, fromHeld, frameBytes_);
    CopyFrames(dst + fromHeld * frameBytes_, src, due - fromHeld, frameBytes_);
    AdvanceNaturalRun(due);
    // A coarse frame before keepFrom_ stays with its input, as when the
    // buffer is compacted (a pattern rounds to the nearest coarse frame).
    const std::int32_t step = geometry_.coarseStep;
    const std::int64_t firstKept =
        keepFrom_ <= received_ ? received_ : (step > 1 ? FirstKeptCoarse() * step : keepFrom_);
    const std::int64_t passed = firstKept - received_;
    if (passed > 0 && passed <= frames && frames - passed <= capacityFrames_) {
        // Nothing held is read again, nor the block before firstKept.
        GatherAfresh(firstKept, src + passed * frameBytes_, frames - passed);
        received_ += frames;
        return due * frameBytes_;
    }
    while (frames > 0) {
        const std::int64_t taken = Append(src, frames);
        if (taken == 0) {
            break;  // cannot happen: the buffer holds a look-ahead and more
        }
        src += taken * frameBytes_;
        frames -= taken;
        received_ += taken;
    }
    return due * frameBytes_;
}

// Lets go of all the input held and of the coarse frames built from it, and
// gathers the input afresh from stream frame `first` (past all received,
// where a coarse frame starts): `frames` frames from src.
void NativeStretcher::GatherAfresh(std::int64_t first, const std::uint8_t* src, std::int64_t frames)
{
    bufStart_ = first;
    bufEnd_ = first + frames;
    searchEnd_ = first;
    const std::int32_t step = geometry_.coarseStep;
    if (step > 1) {
        coarseStart_ = first / step;
        coarseEnd_ = coarseStart_;
        coarseBuilt_ = coarseStart_;
    }
    CopyFrames(raw_.get(), src, frames, frameBytes_);
    AdvanceCoarse();
}

// Makes room for `frames` more by letting go of the input no later sequence
// reads, as Compact does, but without moving what stays: the buffer's start
// moves on instead, and the held frames run on around its end. Moving them
// would copy the look-ahead again each time the buffer fills, and at natural
// speed, where a call does little but copy, that move (from a part of the
// buffer long out of the cache) costs more than its share of the bytes.
// Returns whether the frames fit now.
bool NativeStretcher::WrapHeld(std::int64_t frames)
{
    AdvanceCoarse();
    coarseUncounted_ = false;
    LetGoOfHeldFront();
    return frames <= ringFrames_ - (bufEnd_ - bufStart_);
}

// LetGoOfFront, the buffer's start moving on with the input let go of.
void NativeStretcher::LetGoOfHeldFront()
{
    heldOrigin_ += LetGoOfFront();
    if (heldOrigin_ >= ringFrames_) {
        heldOrigin_ -= ringFrames_;
    }
}

// Puts the held frames back at the buffer's start, where all but a natural
// run's calls expect them, after letting go of what can go
// (StraightenAround).
void NativeStretcher::StraightenHeld()
{
    LetGoOfHeldFront();
    detail::StraightenAround(raw_.get(), static_cast<std::size_t>(ringFrames_ * frameBytes_),
                             static_cast<std::size_t>(heldOrigin_ * frameBytes_),
                             static_cast<std::size_t>((bufEnd_ - bufStart_) * frameBytes_));
    heldOrigin_ = 0;
}

}  // namespace lentavo
