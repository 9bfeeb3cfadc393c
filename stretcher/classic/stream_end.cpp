// TimeStretcher::Flush: brings out the end of a stream.
#include <algorithm>
#include <cstring>
#include <limits>

#include "frame_geometry.h"
#include "time_stretcher.h"

namespace lentavo {

namespace {

// Flush feeds silence two bytes at a time, so that each call completes at
// most one frame and writes at most one sequence.
constexpr std::int32_t kSilenceStep = 2;
constexpr std::int32_t kMaxSequenceBytes = ClassicGeometry::kSequenceBytes;
const std::uint8_t kSilence[kSilenceStep] = {0, 0};

}  // namespace

std::int64_t TimeStretcher::ExpectedOutput(std::int64_t inputSinceRate) const
{
    const std::int64_t expected = m_nExpectedBeforeRate + inputSinceRate * m_nSeqBytes / m_nSkipBytes;
    return expected - expected % m_wfx.nBlockAlign;
}

std::int64_t TimeStretcher::TotalOutputBytes(std::int64_t moreBytes) const
{
    if (moreBytes < 0 || moreBytes > kMaxCountedBytes) {
        return -1;
    }
    return ExpectedOutput(m_nInputSinceRate + moreBytes);
}

std::int64_t TimeStretcher::FlushBytes() const
{
    return std::max<std::int64_t>(0, ExpectedOutput(m_nInputSinceRate) - m_nEmittedBytes);
}

std::int64_t TimeStretcher::Flush(void* dst)
{
    const std::int64_t due = FlushBytes();
    if (due > 0 && dst == nullptr) {
        return -1;
    }
    auto* out = static_cast<std::uint8_t*>(dst);
    std::uint8_t sequence[kMaxSequenceBytes];
    std::int64_t done = 0;
    while (done < due) {
        const std::int64_t produced = RunBlock(kSilence, kSilenceStep, sequence);
        const std::int64_t take = std::min(produced, due - done);
        std::memcpy(out + done, sequence, static_cast<std::size_t>(take));
        done += take;
    }
    m_nEmittedBytes += done;
    // The stream has ended: the next block starts a new one.
    Reset();
    return done;
}

std::int32_t TimeStretcher::Flush(std::uint8_t* dst, std::int32_t* pDstBytes)
{
    if (pDstBytes == nullptr) {
        return 0;
    }
    *pDstBytes = 0;
    if (FlushBytes() > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    const std::int64_t written = Flush(static_cast<void*>(dst));
    if (written < 0) {
        return 0;
    }
    *pDstBytes = static_cast<std::int32_t>(written);
    return 1;
}

}  // namespace lentavo
