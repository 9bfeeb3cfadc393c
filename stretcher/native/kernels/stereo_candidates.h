// How the vector forms take a two-channel search's candidates: a frame is two
// 16-bit samples, so the Width consecutive frames of one load are Width
// candidates' frames at one offset, and each frame of the pattern, broadcast,
// multiplies them all at once. Part of the source tree only.
#pragma once

#include <cstdint>

namespace lentavo::detail {

// The candidates Width at a time with block(a, b, count, cross, energy), the
// last Width overlapping the ones before (the values written twice are the
// same); returns how many it took: all n, or none when there are fewer than
// Width or the pattern is no whole number of frames. energy may be null.
template <int Width, typename Block>
inline std::int32_t StereoCandidatesBy(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t n,
                                       std::int64_t* cross, std::int64_t* energy, Block block)
{
    if (n < Width || count % 2 != 0) {
        return 0;
    }
    auto energyAt = [energy](std::int32_t j) { return energy != nullptr ? energy + j : energy; };
    for (std::int32_t j = 0; j + Width <= n; j += Width) {
        block(a, b + 2 * static_cast<std::int64_t>(j), count, cross + j, energyAt(j));
    }
    if (n % Width != 0) {
        block(a, b + 2 * static_cast<std::int64_t>(n - Width), count, cross + n - Width, energyAt(n - Width));
    }
    return n;
}

}  // namespace lentavo::detail
