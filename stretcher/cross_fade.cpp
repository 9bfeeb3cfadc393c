// TimeStretcher::CrossFade: blends the kept overlap into a new segment.
#include "pcm16.h"
#include "time_stretcher.h"

namespace lentavo {

namespace {

constexpr std::int32_t kFadeSamples = 40;

}  // namespace

void TimeStretcher::CrossFade(const std::uint8_t* overlap, std::uint8_t* segment) const
{
    // Unpacked into aligned sample arrays first, so that the blend below is a
    // straight loop the compiler turns into vector code; each lane still does
    // the same two IEEE double products and one sum.
    std::int16_t kept[kFadeSamples];
    std::int16_t fresh[kFadeSamples];
    pcm16::Unpack(overlap, kFadeSamples, kept);
    pcm16::Unpack(segment, kFadeSamples, fresh);
    std::int16_t blended[kFadeSamples];
    for (std::int32_t i = 0; i < kFadeSamples; ++i) {
        const double x = kept[i] * m_pFadeOut[i];
        const double y = fresh[i] * m_pFadeIn[i];
        // The weights sum to one, so the blend stays inside the 16-bit range.
        blended[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(x + y));
    }
    for (std::int32_t i = 0; i < kFadeSamples; ++i) {
        pcm16::Write(segment, i, blended[i]);
    }
}

}  // namespace lentavo
