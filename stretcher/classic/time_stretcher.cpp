// Set-up, buffers and rate control of TimeStretcher.
#include "time_stretcher.h"

#include "cpu_features.h"
#include "frame_geometry.h"

namespace lentavo {
namespace {

// Advances must fit a signed 32-bit position.
constexpr double kAdvanceLimit = 2147483648.0;  // 2^31

template <typename T>
void Release(T*& array)
{
    if (array != nullptr) {
        delete[] array;
        array = nullptr;
    }
}

}  // namespace

TimeStretcher::TimeStretcher()
    : m_pFrameBuf(nullptr),
      m_pFadeIn(nullptr),
      m_pFadeOut(nullptr),
      m_bPrimed(0),
      m_pOverlap(nullptr),
      m_pPending(nullptr)
{
    // A destructor runs only for a finished constructor, so the arrays
    // acquired before a failed one are released here.
    try {
        Configure();
    } catch (...) {
        ReleaseBuffers();
        throw;
    }
}

TimeStretcher::~TimeStretcher()
{
    ReleaseBuffers();
}

void TimeStretcher::ReleaseBuffers()
{
    Release(m_pOverlap);
    Release(m_pFrameBuf);
    Release(m_pFadeIn);
    Release(m_pFadeOut);
    Release(m_pPending);
}

void TimeStretcher::Configure()
{
    m_wfx.wFormatTag = kWaveFormatPcm;
    m_wfx.nChannels = 1;
    m_wfx.nSamplesPerSec = 8000;
    m_wfx.nAvgBytesPerSec = 16000;
    m_wfx.nBlockAlign = 2;
    m_wfx.wBitsPerSample = 16;
    m_wfx.cbSize = 0;

    // 320, 80, 40 and 240: the classic engine's fixed geometry.
    m_nBodyBytes = ClassicGeometry::kBodyBytes;
    m_nOverlapBytes = ClassicGeometry::kOverlapBytes;
    m_nOverlapSamples = ClassicGeometry::kOverlapSamples;
    m_nSeqBytes = ClassicGeometry::kSequenceBytes;

    Release(m_pOverlap);
    m_pOverlap = new std::uint8_t[m_nOverlapBytes];
    Release(m_pFadeOut);
    m_pFadeOut = new double[m_nOverlapSamples];
    Release(m_pFadeIn);
    m_pFadeIn = new double[m_nOverlapSamples];

    // Mirror-image linear weights; each pair sums to exactly one and neither
    // reaches 0 or 1, so both sides always contribute to the junction.
    const std::int32_t n = m_nOverlapSamples;
    for (std::int32_t i = 0; i < n; ++i) {
        m_pFadeOut[i] = static_cast<double>(n - i) / static_cast<double>(n + 1);
        m_pFadeIn[i] = static_cast<double>(i + 1) / static_cast<double>(n + 1);
    }

    const std::int32_t seekWindowBytes = ClassicGeometry::kSeekBytes;  // 192
    const std::int32_t blockAlign = m_wfx.nBlockAlign;
    m_nSeekBytes = seekWindowBytes - seekWindowBytes % blockAlign;
    m_nSeekSamples = m_nSeekBytes / blockAlign;
    m_nFrameBufBytes = m_nSeekBytes + m_nBodyBytes;

    Release(m_pFrameBuf);
    m_pFrameBuf = new std::uint8_t[kFrameRoomFrames * m_nFrameBufBytes];
    m_nFrameBase = 0;

    // Holds a first input shorter than one body until enough has arrived.
    Release(m_pPending);
    m_pPending = new std::uint8_t[m_nBodyBytes];
    m_nPendingBytes = 0;
    m_nAlignSkip = 0;

    m_nInputSinceRate = 0;
    m_nExpectedBeforeRate = 0;
    m_nEmittedBytes = 0;
    SetStretch(1.0);
    m_bPrimed = 0;
    // The kernels' instruction set is settled here, at set-up, not mid-stream.
    lentavo::detail::ActiveCpuLevel();
}

void TimeStretcher::Reset()
{
    // Every byte of the buffers is written before it is read, so only the
    // stream's position needs clearing.
    m_bPrimed = 0;
    m_nPendingBytes = 0;
    m_nAlignSkip = 0;
    m_nFill = 0;
    m_nFrameBase = 0;
    m_nOffset = 0;
    m_nInputSinceRate = 0;
    m_nExpectedBeforeRate = 0;
    m_nEmittedBytes = 0;
}

bool TimeStretcher::AdvanceForStretch(double factor, std::int32_t* advance) const
{
    const double t = m_nSeqBytes / factor;
    // Written so that NaN fails the test too. Below one sample the stream
    // would stop advancing; at 2^31 the advance no longer fits.
    if (!(t >= m_wfx.nBlockAlign && t < kAdvanceLimit)) {
        return false;
    }
    const auto whole = static_cast<std::int32_t>(t);
    *advance = whole - whole % m_wfx.nBlockAlign;
    return true;
}

void TimeStretcher::SetStretch(double factor)
{
    std::int32_t advance = 0;
    if (AdvanceForStretch(factor, &advance) && advance != m_nSkipBytes) {
        if (m_nSkipBytes > 0) {
            m_nExpectedBeforeRate += m_nInputSinceRate * m_nSeqBytes / m_nSkipBytes;
        }
        m_nInputSinceRate = 0;
        m_nSkipBytes = advance;
    }
}

void TimeStretcher::SetRate(double value, std::int32_t mode)
{
    Rate rate;
    if (RateFor(value, mode, &rate)) {
        SetStretch(rate.factor);
    }
}

bool TimeStretcher::AcceptsRate(double value, std::int32_t mode) const
{
    Rate rate;
    std::int32_t advance = 0;
    return RateFor(value, mode, &rate) && AdvanceForStretch(rate.factor, &advance);
}

bool TimeStretcher::SetRate(double value, RateMode mode)
{
    const auto code = static_cast<std::int32_t>(mode);
    if (!AcceptsRate(value, code)) {
        return false;
    }
    SetRate(value, code);
    return true;
}

bool TimeStretcher::AcceptsRate(double value, RateMode mode) const
{
    return AcceptsRate(value, static_cast<std::int32_t>(mode));
}

Rate TimeStretcher::CurrentRate() const
{
    const auto advance = static_cast<double>(m_nSkipBytes);
    const auto sequence = static_cast<double>(m_nSeqBytes);
    return Rate{advance / sequence, sequence / advance};
}

}  // namespace lentavo
