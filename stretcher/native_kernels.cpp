// The native engine's kernels, in plain scalar form.
#include "native_kernels.h"

namespace lentavo::detail {

Correlation Correlate(const std::int16_t* a, const std::int16_t* b, std::int32_t count)
{
    std::int64_t cross = 0;
    std::int64_t energy = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t x = a[i];
        const std::int32_t y = b[i];
        cross += x * y;
        energy += y * y;
    }
    return {cross, energy};
}

Correlation CorrelateStrided(const std::int16_t* a, const std::int16_t* b, std::int32_t frames,
                             std::int32_t channels, std::int32_t step)
{
    if (step == 1) {
        return Correlate(a, b, frames * channels);
    }
    std::int64_t cross = 0;
    std::int64_t energy = 0;
    for (std::int32_t f = 0; f < frames; f += step) {
        const std::int16_t* x = a + static_cast<std::int64_t>(f) * channels;
        const std::int16_t* y = b + static_cast<std::int64_t>(f) * channels;
        for (std::int32_t c = 0; c < channels; ++c) {
            cross += static_cast<std::int32_t>(x[c]) * y[c];
            energy += static_cast<std::int32_t>(y[c]) * y[c];
        }
    }
    return {cross, energy};
}

bool BetterMatch(const Correlation& c, const Correlation& best)
{
    // Both cross values and energies are integers below 2^50, so the doubles
    // hold them exactly; the products round, the same way on every build.
    const double x = static_cast<double>(c.cross);
    const double bx = static_cast<double>(best.cross);
    const double lhs = x * (x < 0 ? -x : x) * (static_cast<double>(best.energy) + 1.0);
    const double rhs = bx * (bx < 0 ? -bx : bx) * (static_cast<double>(c.energy) + 1.0);
    return lhs > rhs;
}

void CrossFade(const float* tail, const float* head, const float* fadeOut, const float* fadeIn,
               std::int32_t frames, std::int32_t channels, float* out)
{
    for (std::int32_t f = 0; f < frames; ++f) {
        const float wOut = fadeOut[f];
        const float wIn = fadeIn[f];
        for (std::int32_t c = 0; c < channels; ++c) {
            const std::int64_t i = static_cast<std::int64_t>(f) * channels + c;
            const float kept = tail[i] * wOut;
            const float added = head[i] * wIn;
            out[i] = kept + added;
        }
    }
}

double FadeInWeight(std::int32_t i, std::int32_t n)
{
    const double t = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace lentavo::detail
