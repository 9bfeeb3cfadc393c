// TimeStretcher::CrossFade: blends the kept overlap into a new segment.
#include "pcm16.h"
#include "time_stretcher.h"

void TimeStretcher::CrossFade(const std::uint8_t* overlap, std::uint8_t* segment) const
{
    for (std::int32_t i = 0; i < m_nOverlapSamples; ++i) {
        const double x = pcm16::Read(overlap, i) * m_pFadeOut[i];
        const double y = pcm16::Read(segment, i) * m_pFadeIn[i];
        // The weights sum to one, so the blend stays inside the 16-bit range.
        pcm16::Write(segment, i, static_cast<std::int32_t>(x + y));
    }
}
