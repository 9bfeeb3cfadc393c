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

std::int64_t TimeStretcher::FlushBytes() const
{
    const std::int64_t expected = m_nExpectedBeforeRate + m_nInputSinceRate * m_nSeqBytes / m_nSkipBytes;
    const std::int64_t wholeSamples = expected - expected % m_wfx.nBlockAlign;
    return std::max<std::int64_t>(0, wholeSamples - m_nEmittedBytes);
}

std::int32_t TimeStretcher::Flush(std::uint8_t* dst, std::int32_t* pDstBytes)
{
    if (pDstBytes == nullptr) {
        return 0;
    }
    *pDstBytes = 0;
    const std::int64_t due = FlushBytes();
    if (due > std::numeric_limits<std::int32_t>::max() || (due > 0 && dst == nullptr)) {
        return 0;
    }
    std::uint8_t sequence[kMaxSequenceBytes];
    std::int64_t done = 0;
    while (done < due) {
        const std::int64_t produced = Process(kSilence, kSilenceStep, sequence);
        const std::int64_t take = std::min(produced, due - done);
        std::memcpy(dst + done, sequence, static_cast<std::size_t>(take));
        done += take;
    }
    m_nEmittedBytes += done;
    *pDstBytes = static_cast<std::int32_t>(done);
    // The stream has ended: the next block starts a new one.
    Reset();
    return 1;
}

}  // namespace lentavo
