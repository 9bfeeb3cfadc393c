// TimeStretcher's lengths ahead of a block: the output it gives, the input
// held, and the block lengths that lose nothing.
#include <algorithm>
#include <limits>

#include "time_stretcher.h"

namespace lentavo {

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
    if (reach < 0) {
        return 0;
    }
    // A 32-bit division where it suffices: on 32-bit x86 the 64-bit one is a
    // library call, and this runs on every block.
    const std::int64_t frames =
        (reach <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(reach) / m_nSkipBytes
                                                           : reach / advance) +
        1;
    return m_nSeqBytes * frames;
}

std::int64_t TimeStretcher::OutputBytesFor(std::int64_t srcBytes) const
{
    if (srcBytes < 0 || srcBytes > std::numeric_limits<std::int32_t>::max()) {
        return -1;
    }
    if (srcBytes == 0) {
        return 0;
    }
    if (!m_bPrimed) {
        const std::int64_t total = m_nPendingBytes + srcBytes;
        return total < m_nBodyBytes ? 0 : PlannedOutput(total);
    }
    return PlannedOutput(srcBytes);
}

std::int64_t TimeStretcher::LatencyBytes() const
{
    return m_bPrimed ? m_nFill : m_nPendingBytes;
}

std::int64_t TimeStretcher::SafeBlockBytes(std::int64_t wantedBytes) const
{
    if (wantedBytes < 1) {
        return -1;
    }
    const std::int64_t advance = m_nSkipBytes;
    if (!SkipsInput()) {
        // Every frame starts inside the input that completes the one before
        // it, so only the first frame can start beyond a block's end: the
        // block that primes has to reach it.
        return m_bPrimed
                   ? wantedBytes
                   : std::max({wantedBytes, std::int64_t{m_nBodyBytes} - m_nPendingBytes, advance - m_nPendingBytes});
    }
    // Frames start at `next` + k * advance from the next block's first byte:
    // the first one at one advance into the stream, and later ones one
    // advance after the frame being gathered or, with none, at the byte the
    // next block starts its frame on.
    std::int64_t next = m_bPrimed ? std::int64_t{m_nAlignSkip} - m_nFill : advance - m_nPendingBytes;
    if (next < 1) {
        next += (advance - next) / advance * advance;  // the first start past the block's first byte
    }
    return next > wantedBytes ? next : next + (wantedBytes - next) / advance * advance;
}

}  // namespace lentavo
