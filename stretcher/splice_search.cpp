// TimeStretcher::FindSplice: where in a frame the next sequence should start.
#include "pcm16.h"
#include "time_stretcher.h"

std::int32_t TimeStretcher::FindSplice(const std::uint8_t* overlap, const std::uint8_t* frame) const
{
    // Every second sample of the overlap against every second sample of each
    // candidate, at every second candidate position: a quarter of the work of
    // a full search, plenty for the pitch periods of speech.
    const std::int32_t terms = (m_nOverlapSamples + 1) / 2;
    std::int32_t best = 0;
    std::int32_t bestPos = 0;
    for (std::int32_t c = 0; c < m_nSeekSamples; c += 2) {
        std::int32_t corr = 0;
        std::int32_t norm = 0;
        for (std::int32_t t = 0; t < terms; ++t) {
            const std::int32_t k = 2 * t;
            const std::int32_t a = pcm16::Read(overlap, k);
            const std::int32_t b = pcm16::Read(frame, c + k);
            // Both shifted to 14 bits: 20 products of at most 2^26 stay below 2^31.
            corr += (a >> 2) * (b >> 2);
            norm += b < 0 ? -b : b;
        }
        // Normalised by the candidate's magnitude only, so loud candidates do
        // not win on level alone.
        const std::int32_t score = corr / (norm + 1);
        if (score > best) {
            best = score;
            bestPos = c;
        }
    }
    return bestPos * m_wfx.nBlockAlign;
}
