// TimeStretcher::Calc: gathers blocks into frames and emits one sequence per frame.
#include <algorithm>
#include <cstring>
#include <limits>

#include "time_stretcher.h"

namespace lentavo {

// The input of one call: normally just the caller's block; in the call that
// primes after a short start, the held-back bytes followed by the block.
// Positions are 64-bit so that a block near 2^31 bytes plus an advance near
// 2^31 stays representable.
struct TimeStretcher::BlockInput {
    const std::uint8_t* head;
    std::int64_t headBytes;
    const std::uint8_t* tail;
    std::int64_t bytes;  // head plus tail

    void CopyTo(std::uint8_t* to, std::int64_t pos, std::int64_t count) const
    {
        if (pos < headBytes) {
            const std::int64_t fromHead = std::min(count, headBytes - pos);
            std::memcpy(to, head + pos, static_cast<std::size_t>(fromHead));
            to += fromHead;
            pos += fromHead;
            count -= fromHead;
        }
        if (count > 0) {
            std::memcpy(to, tail + (pos - headBytes), static_cast<std::size_t>(count));
        }
    }
};

std::int64_t TimeStretcher::PlannedOutput(std::int64_t inputBytes) const
{
    const std::int64_t advance = m_nSkipBytes;
    if (!m_bPrimed) {
        // Frame j (from 1) spans [j * advance, j * advance + 512).
        const std::int64_t frames = inputBytes >= m_nFrameBufBytes ? (inputBytes - m_nFrameBufBytes) / advance : 0;
        return m_nSeqBytes * (1 + frames);
    }
    // Frame j (from 1) starts at alignSkip - fill + (j - 1) * advance (the
    // skip is only ever set when nothing is gathered).
    const std::int64_t reach = inputBytes + m_nFill - m_nAlignSkip - m_nFrameBufBytes;
    const std::int64_t frames = reach >= 0 ? reach / advance + 1 : 0;
    return m_nSeqBytes * frames;
}

std::int64_t TimeStretcher::OutputBytesFor(std::int32_t srcBytes) const
{
    if (srcBytes <= 0) {
        return 0;
    }
    if (!m_bPrimed) {
        const std::int64_t total = static_cast<std::int64_t>(m_nPendingBytes) + srcBytes;
        return total < m_nBodyBytes ? 0 : PlannedOutput(total);
    }
    return PlannedOutput(srcBytes);
}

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
    const std::int64_t planned = OutputBytesFor(srcBytes);
    if (planned > std::numeric_limits<std::int32_t>::max() || (planned > 0 && dst == nullptr)) {
        return 0;
    }
    Process(src, srcBytes, dst);
    m_nInputSinceRate += srcBytes;
    m_nEmittedBytes += planned;
    *pDstBytes = static_cast<std::int32_t>(planned);
    return 1;
}

// Writes exactly OutputBytesFor(srcBytes) bytes to dst.
void TimeStretcher::Process(const std::uint8_t* src, std::int32_t srcBytes, std::uint8_t* dst)
{
    BlockInput input{nullptr, 0, src, srcBytes};
    if (!m_bPrimed) {
        input.head = m_pPending;
        input.headBytes = m_nPendingBytes;
        input.bytes = input.headBytes + srcBytes;
        if (input.bytes < m_nBodyBytes) {
            // Priming needs a whole body; keep what came and wait for more.
            if (srcBytes > 0) {
                std::memcpy(m_pPending + m_nPendingBytes, src, static_cast<std::size_t>(srcBytes));
            }
            m_nPendingBytes += srcBytes;
            return;
        }
    }

    std::int64_t written = 0;
    std::int64_t inPos = m_nAlignSkip;
    if (!m_bPrimed) {
        // The stream's first sequence passes unchanged; the body after it
        // becomes the first overlap.
        m_nOffset = 0;
        input.CopyTo(dst, 0, m_nSeqBytes);
        input.CopyTo(m_pOverlap, m_nSeqBytes, m_nOverlapBytes);
        written = m_nSeqBytes;
        inPos = m_nSkipBytes;
        m_nFill = 0;
        m_bPrimed = 1;
        m_nPendingBytes = 0;
    }

    // Gathers runs of bytes; each run ends at the frame's end, the block's
    // end, or the block's start for a frame that begins before the block.
    while (inPos < input.bytes) {
        const std::int64_t room = m_nFrameBufBytes - m_nFill;
        std::int64_t run = 0;
        if (inPos < 0) {
            // Bytes before the block: the completed frame moved down by one
            // advance. The source lies ahead of the destination, as memmove
            // needs for a forward copy.
            run = std::min(room, -inPos);
            std::memmove(m_pFrameBuf + m_nFill, m_pFrameBuf + m_nSkipBytes + m_nFill,
                         static_cast<std::size_t>(run));
        } else {
            run = std::min(room, input.bytes - inPos);
            input.CopyTo(m_pFrameBuf + m_nFill, inPos, run);
        }
        m_nFill += static_cast<std::int32_t>(run);
        inPos += run;
        if (m_nFill == m_nFrameBufBytes) {
            CompleteFrame(dst + written);
            written += m_nSeqBytes;
            // Back (or, above 512, forward) to the next frame's first byte.
            inPos += m_nSkipBytes - m_nFrameBufBytes;
        }
    }
    // A next frame start beyond the block's end is not carried over: the
    // next block starts the frame at its first byte, or at its second when an
    // odd number of bytes was dropped, which keeps frames on whole samples.
    m_nAlignSkip = inPos > input.bytes ? static_cast<std::int32_t>((inPos - input.bytes) % 2) : 0;
}

void TimeStretcher::CompleteFrame(std::uint8_t* dst)
{
    m_nFill = 0;
    // Where the input that followed the last sequence lies in this frame.
    m_nOffset += m_nSeqBytes - m_nSkipBytes;
    if (m_nOffset < 0 || m_nOffset > m_nSeekBytes) {
        m_nOffset = FindSplice(m_pOverlap, m_pFrameBuf);
    }
    std::uint8_t* segment = m_pFrameBuf + m_nOffset;
    CrossFade(m_pOverlap, segment);
    std::memcpy(dst, segment, static_cast<std::size_t>(m_nSeqBytes));
    std::memcpy(m_pOverlap, segment + m_nSeqBytes, static_cast<std::size_t>(m_nOverlapBytes));
}

}  // namespace lentavo
