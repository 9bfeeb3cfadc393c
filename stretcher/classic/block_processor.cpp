// TimeStretcher::Calc and Process: gather blocks into frames and emit one
// sequence per frame.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "byte_copy.h"
#include "frame_geometry.h"
#include "kernels/splice_kernels.h"
#include "time_stretcher.h"

namespace lentavo {

namespace {

// The fixed geometry that Configure sets up, as constants, so that the copies
// of whole sequences compile to straight moves.
constexpr std::int32_t kSeqBytes = ClassicGeometry::kSequenceBytes;
constexpr std::int32_t kOverlapBytes = ClassicGeometry::kOverlapBytes;
constexpr std::int32_t kFadeBytes = 2 * lentavo::detail::kFadeSamples;
static_assert(kFadeBytes == kOverlapBytes, "the whole overlap is blended");

// Input of a call up to which the output always fits 31 bits: at most one
// frame per advance of at least one sample, over the block, the held-back
// body and a partly gathered frame, and one frame more, 240 bytes each.
constexpr std::int32_t kSmallBlockBytes = 1 << 22;
static_assert((static_cast<std::int64_t>(kSmallBlockBytes) + ClassicGeometry::kBodyBytes +
               ClassicGeometry::kFrameBytes) /
                          ClassicGeometry::kBytesPerSample +
                      1 <=
                  std::numeric_limits<std::int32_t>::max() / kSeqBytes,
              "a small block's output fits the count");

// Whether the output of a block of srcBytes fits the count and has somewhere
// to go. Out of line, so that the common call's path stays short: on 32-bit
// x86 the 64-bit arithmetic in here would cost every call registers.
[[gnu::noinline]] bool OutputFits(const TimeStretcher& stretcher, std::int32_t srcBytes, const std::uint8_t* dst)
{
    const std::int64_t planned = stretcher.OutputBytesFor(srcBytes);
    return planned <= std::numeric_limits<std::int32_t>::max() && (planned == 0 || dst != nullptr);
}

}  // namespace

// The input of one call: normally just the caller's block; in the call that
// primes after a short start, the held-back bytes followed by the block.
// Lengths are 64-bit so that a block near 2^31 bytes plus an advance near
// 2^31 stays representable; the accessors take positions in the type the
// walk through the frames keeps them in.
struct TimeStretcher::BlockInput {
    const std::uint8_t* head;
    std::int64_t headBytes;
    const std::uint8_t* tail;
    std::int64_t bytes;  // head plus tail

    // Position is the type the call's positions are kept in (see RunBlock).
    template <typename Position>
    void CopyTo(std::uint8_t* to, Position pos, Position count) const
    {
        const auto headEnd = static_cast<Position>(headBytes);
        if (pos < headEnd) {
            const Position fromHead = std::min(count, headEnd - pos);
            lentavo::detail::CopyForward(to, head + pos, static_cast<std::size_t>(fromHead));
            to += fromHead;
            pos += fromHead;
            count -= fromHead;
        }
        if (count > 0) {
            lentavo::detail::CopyForward(to, tail + (pos - headEnd), static_cast<std::size_t>(count));
        }
    }

    // The bytes [pos, pos + count) where they lie in the caller's block, or
    // null. (The held-back head is always shorter than a frame.)
    template <typename Position>
    const std::uint8_t* InBlock(Position pos, Position count) const
    {
        const auto headEnd = static_cast<Position>(headBytes);
        return pos >= headEnd && pos + count <= static_cast<Position>(bytes) ? tail + (pos - headEnd) : nullptr;
    }
};

namespace {

// The same for a call with nothing held back, as every call after the
// first: the block alone.
struct BlockTail {
    const std::uint8_t* tail;
    std::int64_t bytes;

    template <typename Position>
    void CopyTo(std::uint8_t* to, Position pos, Position count) const
    {
        lentavo::detail::CopyForward(to, tail + pos, static_cast<std::size_t>(count));
    }

    template <typename Position>
    const std::uint8_t* InBlock(Position pos, Position count) const
    {
        return pos >= 0 && pos + count <= static_cast<Position>(bytes) ? tail + pos : nullptr;
    }
};

}  // namespace

// One call's way through its frames. Positions (of type Position) count from
// the block's first byte and run from a frame before the block to one
// advance past its end. Its pieces are inlined into RunBlock, as one loop:
// out of line, the walk would live in memory, and every byte stored through
// `out` could alias it.
struct TimeStretcher::FrameWalk {
    TimeStretcher& s;
    const lentavo::detail::SpliceKernels& kernels;
    // Output goes to `out`, moved on by each sequence: a pointer, so that it
    // is a machine word in 32-bit builds too.
    std::uint8_t* out;
    // The 40 samples after the last sequence: in m_pOverlap, or, after a frame
    // that lay in the block, still in the block, until the call ends.
    const std::uint8_t* overlap;

    // Frames through the block; returns the position after the last step,
    // which may lie beyond the block.
    template <typename Position, typename Block>
    [[gnu::always_inline]] Position Walk(Position first, const Block& block)
    {
        const auto end = static_cast<Position>(block.bytes);
        const auto frameBytes = static_cast<Position>(s.m_nFrameBufBytes);
        Position inPos = first;
        while (inPos < end) {
            if (s.m_nFill == 0 && inPos >= 0) {
                if (const std::uint8_t* frame = block.InBlock(inPos, frameBytes)) {
                    inPos = EmitInBlock(frame, inPos, end);
                    continue;
                }
            }
            inPos = Gather(inPos, end, block);
        }
        return inPos;
    }

    // The splice offset of a completed frame: the continuation of the last
    // sequence while it stays in the seek window, else the search's choice.
    [[gnu::always_inline]] std::int32_t SettleOffset(const std::uint8_t* frame)
    {
        s.m_nOffset += s.m_nSeqBytes - s.m_nSkipBytes;
        if (s.m_nOffset < 0 || s.m_nOffset > s.m_nSeekBytes) {
            s.m_nOffset = kernels.findSplice(overlap, frame);
        }
        return s.m_nOffset;
    }

    // A whole frame in the block is used where it lies, read only: the blend
    // goes straight to dst. Its bytes are never needed again, since every
    // later frame of the call starts after it. Returns the next frame's start.
    template <typename Position>
    [[gnu::always_inline]] Position EmitInBlock(const std::uint8_t* frame, Position inPos, Position end)
    {
        const std::uint8_t* segment = frame + SettleOffset(frame);
        if (segment == overlap) {
            // The continuation stands: no splice, so the sequence is the
            // input from here with its head blended with itself. At natural
            // speed every later frame that lies in the block continues the
            // same way.
            const auto frameBytes = static_cast<Position>(s.m_nFrameBufBytes);
            const Position count = s.m_nSkipBytes == kSeqBytes ? (end - inPos - frameBytes) / kSeqBytes + 1 : 1;
            kernels.seamless(segment, static_cast<std::int32_t>(count), out);
            overlap = segment + count * kSeqBytes;
            out += count * kSeqBytes;
            return inPos + count * s.m_nSkipBytes;
        }
        kernels.crossFade(overlap, segment, s.m_pFadeOut, s.m_pFadeIn, out);
        lentavo::detail::CopyFixed<kSeqBytes - kFadeBytes>(out + kFadeBytes, segment + kFadeBytes);
        overlap = segment + kSeqBytes;
        out += kSeqBytes;
        return inPos + s.m_nSkipBytes;
    }

    // Otherwise the frame is gathered in runs of bytes from the block; each
    // run ends at the frame's end or the block's end. Returns the position
    // after the run, or the next frame's start when the frame completes.
    template <typename Position, typename Block>
    [[gnu::always_inline]] Position Gather(Position inPos, Position end, const Block& block)
    {
        const auto frameBytes = static_cast<Position>(s.m_nFrameBufBytes);
        std::uint8_t* frame = s.m_pFrameBuf + s.m_nFrameBase;
        const Position run = std::min<Position>(frameBytes - s.m_nFill, end - inPos);
        block.CopyTo(frame + s.m_nFill, inPos, run);
        s.m_nFill += static_cast<std::int32_t>(run);
        inPos += run;
        return s.m_nFill == s.m_nFrameBufBytes ? CompleteGathered(frame, inPos) : inPos;
    }

    // Emits the sequence of the gathered frame that ends at inPos; returns
    // the next frame's start.
    template <typename Position>
    [[gnu::always_inline]] Position CompleteGathered(std::uint8_t* frame, Position inPos)
    {
        s.m_nFill = 0;
        std::uint8_t* segment = frame + SettleOffset(frame);
        const bool inPlace = s.m_nOffset + kFadeBytes > s.m_nSkipBytes;
        if (inPlace) {
            // Blended in place: the next frame, if it starts before the
            // block, takes its first bytes from here, blend included.
            kernels.crossFade(overlap, segment, s.m_pFadeOut, s.m_pFadeIn, segment);
            lentavo::detail::CopyFixed<kSeqBytes>(out, segment);
        } else {
            // The blend lies before every byte a later frame keeps.
            kernels.crossFade(overlap, segment, s.m_pFadeOut, s.m_pFadeIn, out);
            lentavo::detail::CopyFixed<kSeqBytes - kFadeBytes>(out + kFadeBytes, segment + kFadeBytes);
        }
        lentavo::detail::CopyFixed<kOverlapBytes>(s.m_pOverlap, segment + kSeqBytes);
        overlap = s.m_pOverlap;
        out += kSeqBytes;
        // Back (or, above 512, forward) to the next frame's first byte.
        const Position next = inPos + (s.m_nSkipBytes - static_cast<Position>(s.m_nFrameBufBytes));
        if (next < 0) {
            return StartBeforeBlock(next, inPos, inPlace);
        }
        s.m_nFrameBase = 0;
        return next;
    }

    // The next frame starts before the block: its bytes up to the block's
    // start are the completed frame's from one advance on, and stay where
    // they are. Only when the room runs out do they move to its start (a
    // forward copy: the source lies ahead). Returns where gathering goes on.
    template <typename Position>
    [[gnu::always_inline]] Position StartBeforeBlock(Position next, Position frameEnd, bool inPlace)
    {
        const auto kept = static_cast<std::int32_t>(-next);
        // The block's bytes of the completed frame are the next one's too,
        // unless the blend changed some of them: those come from the block
        // again.
        const bool blockBytesStand = !inPlace || s.m_nOffset + kFadeBytes - s.m_nSkipBytes <= kept;
        const std::int32_t shared = blockBytesStand ? s.m_nFrameBufBytes - s.m_nSkipBytes : kept;
        s.m_nFrameBase += s.m_nSkipBytes;
        if (s.m_nFrameBase + s.m_nFrameBufBytes > kFrameRoomFrames * s.m_nFrameBufBytes) {
            lentavo::detail::CopyForward(s.m_pFrameBuf, s.m_pFrameBuf + s.m_nFrameBase,
                                         static_cast<std::size_t>(shared));
            s.m_nFrameBase = 0;
        }
        s.m_nFill = shared;
        return blockBytesStand ? frameEnd : 0;
    }
};

std::int32_t TimeStretcher::Calc(const std::uint8_t* src, std::int32_t srcBytes, std::uint8_t* dst,
                                 std::int32_t* pDstBytes)
{
    if (pDstBytes == nullptr) {
        return 0;
    }
    *pDstBytes = 0;
    if (srcBytes < 0 || (src == nullptr && srcBytes > 0)) {
        return 0;
    }
    // The output must fit the count and needs somewhere to go. A block of up
    // to kSmallBlockBytes always fits, so then, with a destination, the
    // exact count (a division) is left to RunBlock.
    if ((dst == nullptr || srcBytes > kSmallBlockBytes) && !OutputFits(*this, srcBytes, dst)) {
        return 0;
    }
    *pDstBytes = static_cast<std::int32_t>(Take(src, srcBytes, dst));
    return 1;
}

std::int64_t TimeStretcher::Process(const void* src, std::int64_t srcBytes, void* dst)
{
    const std::int64_t due = OutputBytesFor(srcBytes);
    if (due < 0 || (src == nullptr && srcBytes > 0) || (dst == nullptr && due > 0)) {
        return -1;
    }
    return Take(static_cast<const std::uint8_t*>(src), static_cast<std::int32_t>(srcBytes),
                static_cast<std::uint8_t*>(dst));
}

std::int64_t TimeStretcher::Take(const std::uint8_t* src, std::int32_t srcBytes, std::uint8_t* dst)
{
#ifndef NDEBUG
    const std::int64_t planned = OutputBytesFor(srcBytes);
#endif
    const std::int64_t written = RunBlock(src, srcBytes, dst);
    assert(written == planned);
    m_nInputSinceRate += srcBytes;
    m_nEmittedBytes += written;
    return written;
}

// Priming needs a whole body: until it has come, the input is kept here.
bool TimeStretcher::HoldBack(const std::uint8_t* src, std::int32_t srcBytes)
{
    if (static_cast<std::int64_t>(m_nPendingBytes) + srcBytes >= m_nBodyBytes) {
        return false;
    }
    if (srcBytes > 0) {
        std::memcpy(m_pPending + m_nPendingBytes, src, static_cast<std::size_t>(srcBytes));
    }
    m_nPendingBytes += srcBytes;
    return true;
}

// The stream's first sequence passes unchanged; the body after it becomes
// the first overlap.
void TimeStretcher::Prime(const BlockInput& input, std::uint8_t* dst)
{
    m_nOffset = 0;
    input.CopyTo<std::int64_t>(dst, 0, kSeqBytes);
    input.CopyTo<std::int64_t>(m_pOverlap, kSeqBytes, kOverlapBytes);
    m_nFill = 0;
    m_bPrimed = 1;
    m_nPendingBytes = 0;
}

std::int64_t TimeStretcher::RunBlock(const std::uint8_t* src, std::int32_t srcBytes, std::uint8_t* dst)
{
    assert(m_nSeqBytes == kSeqBytes && m_nOverlapBytes == kOverlapBytes);
    if (m_bPrimed && m_nFill > 0 && m_nAlignSkip == 0 && srcBytes < m_nFrameBufBytes - m_nFill) {
        // A block that only adds to the frame being gathered, as small blocks
        // often do: copied, and nothing more.
        if (srcBytes > 0) {
            lentavo::detail::CopyForward(m_pFrameBuf + m_nFrameBase + m_nFill, src, static_cast<std::size_t>(srcBytes));
        }
        m_nFill += srcBytes;
        return 0;
    }
    BlockInput input{nullptr, 0, src, srcBytes};
    std::uint8_t* out = dst;
    std::int64_t start = m_nAlignSkip;
    if (!m_bPrimed) {
        input.head = m_pPending;
        input.headBytes = m_nPendingBytes;
        input.bytes = input.headBytes + srcBytes;
        if (HoldBack(src, srcBytes)) {
            return 0;
        }
        Prime(input, dst);
        out += kSeqBytes;
        start = m_nSkipBytes;
    }
    FrameWalk walk{*this, lentavo::detail::ActiveSpliceKernels(), out, m_pOverlap};

    // Positions are kept in the machine's word wherever that holds them, as
    // 64-bit arithmetic costs a 32-bit build dearly in the walk, and in 64
    // bits for blocks near 2^31 bytes.
    const bool wordFits = input.bytes + m_nSkipBytes + m_nFrameBufBytes <= PTRDIFF_MAX;
    std::int64_t inPos = 0;
    if (!wordFits) {
        inPos = walk.Walk(start, input);
    } else if (input.headBytes == 0) {
        inPos = walk.Walk(static_cast<std::ptrdiff_t>(start), BlockTail{src, srcBytes});
    } else {
        inPos = walk.Walk(static_cast<std::ptrdiff_t>(start), input);
    }
    if (walk.overlap != m_pOverlap) {
        lentavo::detail::CopyFixed<kOverlapBytes>(m_pOverlap, walk.overlap);
    }
    // A next frame start beyond the block's end is not carried over: the
    // next block starts the frame at its first byte, or at its second when an
    // odd number of bytes was dropped, which keeps frames on whole samples.
    m_nAlignSkip = inPos > input.bytes ? static_cast<std::int32_t>((inPos - input.bytes) % 2) : 0;
    return walk.out - dst;
}

}  // namespace lentavo
