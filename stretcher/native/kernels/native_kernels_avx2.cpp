// The native engine's search kernels with AVX2. Compiled for x86 only, with
// the instruction set enabled per function, so that the rest of the build
// keeps its baseline; called only when the CPU reports AVX2.
#include "native_kernels.h"

#include "coarse_frames.h"
#include "sample_packing.h"
#include "stereo_candidates.h"

#if defined(LENTAVO_NATIVE_AVX2_KERNELS)

#  include <immintrin.h>

#  include <cstring>
#  include <limits>

#  define LENTAVO_AVX2 __attribute__((target("avx2")))

namespace lentavo::detail {

namespace {

// Each pmaddwd lane holds two products of 14-bit samples, below 2^27 in
// magnitude, so 15 of them sum below 2^31.
constexpr std::int32_t kBlockSteps = 15;

// Adds the eight 32-bit lanes of v, sign-extended, to the four 64-bit lanes of sum.
LENTAVO_AVX2 inline __m256i Widen(__m256i sum, __m256i v)
{
    const __m256i low = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v));
    const __m256i high = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
    return _mm256_add_epi64(sum, _mm256_add_epi64(low, high));
}

// The totals of the four 64-bit lanes of each of a, b, c and d, in that order.
LENTAVO_AVX2 inline __m256i Totals(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(c, d), _mm256_unpackhi_epi64(c, d));
    return _mm256_add_epi64(_mm256_permute2x128_si256(ab, cd, 0x20), _mm256_permute2x128_si256(ab, cd, 0x31));
}

LENTAVO_AVX2 inline __m256i Load(const std::int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The 32-bit sums of one block of sixteen single-channel candidates: `low`
// holds candidates 0-3 and 8-11, `high` 4-7 and 12-15 (the order of the
// in-lane unpacks), with the sums of their squares beside them (zero when
// not asked for).
struct SixteenSums {
    __m256i low;
    __m256i high;
    __m256i lowSquares;
    __m256i highSquares;
};

// The pairs from `from` to `to` (even offsets into the pattern) of sixteen
// candidates: each step multiplies a pair of pattern samples, the same in
// every lane, with the pair each candidate has at that offset, and that pair
// with itself when kSquares. When to is the pattern's last pair and count is
// odd, the last sample too, paired with a zero. Reads b up to b[15 + count - 1].
template <bool kSquares>
LENTAVO_AVX2 inline SixteenSums SumPairs(const std::int16_t* a, const std::int16_t* b, std::int32_t from,
                                         std::int32_t to, std::int32_t count)
{
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    __m256i lowSquares = _mm256_setzero_si256();
    __m256i highSquares = _mm256_setzero_si256();
    auto step = [&](__m256i weights, __m256i here, __m256i next) LENTAVO_AVX2 {
        const __m256i lowPairs = _mm256_unpacklo_epi16(here, next);
        const __m256i highPairs = _mm256_unpackhi_epi16(here, next);
        low = _mm256_add_epi32(low, _mm256_madd_epi16(lowPairs, weights));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(highPairs, weights));
        if (kSquares) {
            lowSquares = _mm256_add_epi32(lowSquares, _mm256_madd_epi16(lowPairs, lowPairs));
            highSquares = _mm256_add_epi32(highSquares, _mm256_madd_epi16(highPairs, highPairs));
        }
    };
    for (std::int32_t i = from; i < to; i += 2) {
        // a[i] and a[i + 1] as one 32-bit word, a[i] in the low half (x86 is little-endian).
        std::int32_t pair;
        std::memcpy(&pair, a + i, sizeof pair);
        step(_mm256_set1_epi32(pair), Load(b + i), Load(b + i + 1));
    }
    if (to == count - count % 2 && to < count) {
        step(_mm256_set1_epi32(static_cast<std::uint16_t>(a[to])), Load(b + to), _mm256_setzero_si256());
    }
    return SixteenSums{low, high, lowSquares, highSquares};
}

// The sixteen 32-bit lanes of low and high, widened, in candidate order.
LENTAVO_AVX2 inline void WidenInOrder(__m256i low, __m256i high, __m256i* out)
{
    out[0] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(low));
    out[1] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(high));
    out[2] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(low, 1));
    out[3] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(high, 1));
}

// The sixteen candidates' results from one block (the coarse pass's
// patterns at most rates): its lanes widen straight into them, with no
// 64-bit sums to keep.
template <bool kEnergies>
LENTAVO_AVX2 inline void SixteenCandidatesOneBlock(const std::int16_t* a, const std::int16_t* b, std::int32_t count,
                                                   std::int64_t* cross, std::int64_t* energy)
{
    const SixteenSums block = SumPairs<kEnergies>(a, b, 0, count - count % 2, count);
    __m256i widened[4];
    WidenInOrder(block.low, block.high, widened);
    for (std::int32_t k = 0; k < 4; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cross + 4 * k), widened[k]);
    }
    if (kEnergies) {
        WidenInOrder(block.lowSquares, block.highSquares, widened);
        for (std::int32_t k = 0; k < 4; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(energy + 4 * k), widened[k]);
        }
    }
}

// Candidates j0 .. j0 + 15 of a single-channel search, one per 32-bit lane,
// with their energies when kEnergies. Reads b[j0] to b[j0 + 15 + count - 1]
// and no further.
template <bool kEnergies>
LENTAVO_AVX2 void SixteenCandidates(const std::int16_t* a, const std::int16_t* b, std::int32_t count,
                                    std::int64_t* cross, std::int64_t* energy)
{
    if (count <= 2 * kBlockSteps) {
        SixteenCandidatesOneBlock<kEnergies>(a, b, count, cross, energy);
        return;
    }
    const std::int32_t pairEnd = count - count % 2;
    __m256i sums[4];
    __m256i squares[4];
    for (std::int32_t k = 0; k < 4; ++k) {
        sums[k] = _mm256_setzero_si256();
        squares[k] = _mm256_setzero_si256();
    }
    for (std::int32_t i = 0; i < count;) {
        const std::int32_t blockEnd = pairEnd - i > 2 * kBlockSteps ? i + 2 * kBlockSteps : pairEnd;
        const SixteenSums block = SumPairs<kEnergies>(a, b, i, blockEnd, count);
        i = blockEnd == pairEnd ? count : blockEnd;
        __m256i widened[4];
        __m256i widenedSquares[4];
        WidenInOrder(block.low, block.high, widened);
        WidenInOrder(block.lowSquares, block.highSquares, widenedSquares);
        for (std::int32_t k = 0; k < 4; ++k) {
            sums[k] = _mm256_add_epi64(sums[k], widened[k]);
            squares[k] = _mm256_add_epi64(squares[k], widenedSquares[k]);
        }
    }
    for (std::int32_t k = 0; k < 4; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cross + 4 * k), sums[k]);
        if (kEnergies) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(energy + 4 * k), squares[k]);
        }
    }
}

}  // namespace

namespace {

// Sixteen zeros, then sixteen lanes of all ones: from rem on, the mask that
// keeps the last rem lanes of a vector.
alignas(32) constexpr std::int16_t kTailMask[32] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                                    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Up to four candidates, a stride apart, whose sums fit one block (16 to
// 16 * kBlockSteps samples), with kEnergies up to three and their energies
// (whole frames): the squares are summed for the first window only and the
// others slide from it, and the correlations share one fold of the lanes with
// that energy. The fine passes at the lower rates and a pattern's energy are
// these, several a search, so the fixed cost counts.
template <int K, bool kEnergies>
LENTAVO_AVX2 void OneBlockGroup(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                                std::int64_t* cross, std::int64_t* energy)
{
    static_assert(K >= 1 && K <= (kEnergies ? 3 : 4), "the correlations and one energy fold as four");
    const __m256i zero = _mm256_setzero_si256();
    __m256i block[K];
    for (int k = 0; k < K; ++k) {
        block[k] = zero;
    }
    __m256i squares = zero;
    auto add = [&](__m256i x, std::int32_t i, __m256i keep) LENTAVO_AVX2 {
        for (int k = 0; k < K; ++k) {
            const __m256i y = _mm256_and_si256(Load(b + static_cast<std::int64_t>(k) * stride + i), keep);
            block[k] = _mm256_add_epi32(block[k], _mm256_madd_epi16(x, y));
            if (kEnergies && k == 0) {
                squares = _mm256_add_epi32(squares, _mm256_madd_epi16(y, y));
            }
        }
    };
    const std::int32_t whole = count / 16;
    const std::int32_t rem = count % 16;
    const __m256i all = _mm256_set1_epi32(-1);
    for (std::int32_t s = 0; s < whole; ++s) {
        add(Load(a + 16 * s), 16 * s, all);
    }
    if (rem != 0) {  // the last vector, overlapping the one before, its lanes already summed masked out
        add(Load(a + count - 16), count - 16, Load(kTailMask + rem));
    }
    __m256i lanes[4] = {zero, zero, zero, zero};
    for (int k = 0; k < K; ++k) {
        lanes[k] = Widen(zero, block[k]);
    }
    if (kEnergies) {
        lanes[3] = Widen(zero, squares);
    }
    alignas(32) std::int64_t totals[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(totals), Totals(lanes[0], lanes[1], lanes[2], lanes[3]));
    for (int k = 0; k < K; ++k) {
        cross[k] = totals[k];
    }
    if (kEnergies) {
        energy[0] = totals[3];
        SlideEnergies(b, count, stride, K, energy);
    }
}

// K candidates, a stride apart, sharing each load of the pattern; with
// kEnergies, the sums of their squares too (count whole frames). When count
// is no multiple of 16, the last vector ends at count and its lanes already
// summed are masked out of the candidates (a zero adds nothing to either
// sum); below 16 samples the sums go one sample at a time.
template <int K, bool kEnergies>
LENTAVO_AVX2 void Group(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                        std::int64_t* cross, std::int64_t* energy)
{
    if constexpr (K <= (kEnergies ? 3 : 4)) {
        if (count >= 16 && count <= 16 * kBlockSteps) {
            OneBlockGroup<K, kEnergies>(a, b, count, stride, cross, energy);
            return;
        }
    }
    const std::int32_t whole = count / 16;
    const std::int32_t rem = count % 16;
    const std::int32_t steps = whole + (rem != 0 && whole > 0 ? 1 : 0);
    __m256i sums[K];
    __m256i squares[K];
    for (int k = 0; k < K; ++k) {
        sums[k] = _mm256_setzero_si256();
        squares[k] = _mm256_setzero_si256();
    }
    for (std::int32_t s = 0; s < steps;) {
        const std::int32_t blockEnd = steps - s > kBlockSteps ? s + kBlockSteps : steps;
        const std::int32_t wholeEnd = blockEnd < whole ? blockEnd : whole;
        __m256i block[K];
        __m256i blockSquares[K];
        for (int k = 0; k < K; ++k) {
            block[k] = _mm256_setzero_si256();
            blockSquares[k] = _mm256_setzero_si256();
        }
        for (; s < wholeEnd; ++s) {
            const std::int32_t i = 16 * s;
            const __m256i x = Load(a + i);
            for (int k = 0; k < K; ++k) {
                const __m256i y = Load(b + static_cast<std::int64_t>(k) * stride + i);
                block[k] = _mm256_add_epi32(block[k], _mm256_madd_epi16(x, y));
                if (kEnergies) {
                    blockSquares[k] = _mm256_add_epi32(blockSquares[k], _mm256_madd_epi16(y, y));
                }
            }
        }
        if (s < blockEnd) {  // the last vector, overlapping the one before
            const std::int32_t i = count - 16;
            const __m256i keep = Load(kTailMask + rem);
            const __m256i x = Load(a + i);
            for (int k = 0; k < K; ++k) {
                const __m256i y = _mm256_and_si256(Load(b + static_cast<std::int64_t>(k) * stride + i), keep);
                block[k] = _mm256_add_epi32(block[k], _mm256_madd_epi16(x, y));
                if (kEnergies) {
                    blockSquares[k] = _mm256_add_epi32(blockSquares[k], _mm256_madd_epi16(y, y));
                }
            }
            ++s;
        }
        for (int k = 0; k < K; ++k) {
            sums[k] = Widen(sums[k], block[k]);
            if (kEnergies) {
                squares[k] = Widen(squares[k], blockSquares[k]);
            }
        }
    }
    // The lanes' totals four at a time: the sums, then the squares.
    const __m256i zero = _mm256_setzero_si256();
    __m256i lanes[8] = {zero, zero, zero, zero, zero, zero, zero, zero};
    for (int k = 0; k < K; ++k) {
        lanes[k] = sums[k];
        lanes[K + k] = kEnergies ? squares[k] : zero;
    }
    alignas(32) std::int64_t totals[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(totals), Totals(lanes[0], lanes[1], lanes[2], lanes[3]));
    if (kEnergies || K > 4) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(totals + 4), Totals(lanes[4], lanes[5], lanes[6], lanes[7]));
    }
    const std::int32_t done = whole > 0 ? count : 0;
    for (int k = 0; k < K; ++k) {
        const std::int16_t* window = b + static_cast<std::int64_t>(k) * stride;
        std::int64_t rest = 0;
        std::int64_t restSquares = 0;
        for (std::int32_t i = done; i < count; ++i) {
            rest += static_cast<std::int32_t>(a[i]) * window[i];
            restSquares += static_cast<std::int32_t>(window[i]) * window[i];
        }
        cross[k] = totals[k] + rest;
        if (kEnergies) {
            energy[k] = totals[K + k] + restSquares;
        }
    }
}

// Any number of candidates in groups of up to four.
template <bool kEnergies>
LENTAVO_AVX2 void Groups(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                         std::int32_t n, std::int64_t* cross, std::int64_t* energy)
{
    // Without energies, energy may be null and is never offset.
    auto energyAt = [energy](std::int32_t j) { return kEnergies ? energy + j : energy; };
    std::int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        Group<4, kEnergies>(a, b + static_cast<std::int64_t>(j) * stride, count, stride, cross + j, energyAt(j));
    }
    const std::int16_t* rest = b + static_cast<std::int64_t>(j) * stride;
    switch (n - j) {
    case 3:
        Group<3, kEnergies>(a, rest, count, stride, cross + j, energyAt(j));
        break;
    case 2:
        Group<2, kEnergies>(a, rest, count, stride, cross + j, energyAt(j));
        break;
    case 1:
        Group<1, kEnergies>(a, rest, count, stride, cross + j, energyAt(j));
        break;
    default:
        break;
    }
}

// Candidates j0 .. j0 + 7 of a two-channel search, a frame apart, one per
// 32-bit lane, with their energies when kEnergies: a frame is two 16-bit
// samples, so the eight frames of one load are the eight candidates' frames
// at one offset, and each frame of the pattern, broadcast, multiplies them
// all in one pmaddwd. count even; reads b[0] to b[14 + count - 1].
template <bool kEnergies>
LENTAVO_AVX2 void EightStereoCandidates(const std::int16_t* a, const std::int16_t* b, std::int32_t count,
                                        std::int64_t* cross, std::int64_t* energy)
{
    __m256i sumLow = _mm256_setzero_si256();
    __m256i sumHigh = _mm256_setzero_si256();
    __m256i squareLow = _mm256_setzero_si256();
    __m256i squareHigh = _mm256_setzero_si256();
    for (std::int32_t i = 0; i < count;) {
        const std::int32_t blockEnd = count - i > 2 * kBlockSteps ? i + 2 * kBlockSteps : count;
        __m256i block = _mm256_setzero_si256();
        __m256i blockSquares = _mm256_setzero_si256();
        for (; i < blockEnd; i += 2) {
            std::int32_t frame;
            std::memcpy(&frame, a + i, sizeof frame);
            const __m256i y = Load(b + i);
            block = _mm256_add_epi32(block, _mm256_madd_epi16(_mm256_set1_epi32(frame), y));
            if (kEnergies) {
                blockSquares = _mm256_add_epi32(blockSquares, _mm256_madd_epi16(y, y));
            }
        }
        sumLow = _mm256_add_epi64(sumLow, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(block)));
        sumHigh = _mm256_add_epi64(sumHigh, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(block, 1)));
        if (kEnergies) {
            squareLow = _mm256_add_epi64(squareLow, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(blockSquares)));
            squareHigh = _mm256_add_epi64(squareHigh, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(blockSquares, 1)));
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cross), sumLow);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cross + 4), sumHigh);
    if (kEnergies) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(energy), squareLow);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(energy + 4), squareHigh);
    }
}

// Past the last whole sixteen single-channel candidates whose sums take more
// than one block, this many or fewer take a group of their own: cheaper than
// sixteen again (of one block, they are not).
constexpr std::int32_t kFewestOverlapping = 3;

// Every candidate, with its energy when kEnergies (energy may be null
// otherwise): eight two-channel or sixteen single-channel candidates at a
// time, and the rest in groups.
template <bool kEnergies>
LENTAVO_AVX2 void Candidates(const std::int16_t* a, const std::int16_t* b, std::int32_t count, std::int32_t stride,
                             std::int32_t n, std::int64_t* cross, std::int64_t* energy)
{
    auto energyAt = [energy](std::int32_t j) { return kEnergies ? energy + j : energy; };
    std::int32_t j =
        stride == 2 ? StereoCandidatesBy<8>(a, b, count, n, cross, energy, EightStereoCandidates<kEnergies>) : 0;
    if (stride == 1 && n >= 16) {
        for (; j + 16 <= n; j += 16) {
            SixteenCandidates<kEnergies>(a, b + j, count, cross + j, energyAt(j));
        }
        if (j < n && (count <= 2 * kBlockSteps || n - j > kFewestOverlapping)) {
            // The last sixteen again, overlapping: the values written twice are the same.
            SixteenCandidates<kEnergies>(a, b + n - 16, count, cross + n - 16, energyAt(n - 16));
            j = n;
        }
    }
    Groups<kEnergies>(a, b + static_cast<std::int64_t>(j) * stride, count, stride, n - j, cross + j, energyAt(j));
}

// From this many samples a window on, its energies slide from the first
// (a frame in and a frame out each) in less time than the squares summed
// beside the correlations take.
constexpr std::int32_t kSlidingEnergiesFrom = 128;

}  // namespace

LENTAVO_AVX2 void CrossCorrelateAvx2(const std::int16_t* a, const std::int16_t* b, std::int32_t count,
                                     std::int32_t stride, std::int32_t n, std::int64_t* cross)
{
    Candidates<false>(a, b, count, stride, n, cross, nullptr);
}

LENTAVO_AVX2 void WindowEnergiesAvx2(const std::int16_t* s, std::int32_t count, std::int32_t stride, std::int32_t n,
                                     std::int64_t* energy)
{
    WindowEnergiesBy<CrossCorrelateAvx2>(s, count, stride, n, energy);
}

LENTAVO_AVX2 void CorrelateAndWeighAvx2(const std::int16_t* a, const std::int16_t* b, std::int32_t count,
                                        std::int32_t stride, std::int32_t n, std::int64_t* cross, std::int64_t* energy)
{
    if (count >= kSlidingEnergiesFrom && n > 1) {
        CorrelateAndWeighBy<CrossCorrelateAvx2>(a, b, count, stride, n, cross, energy);
        return;
    }
    Candidates<true>(a, b, count, stride, n, cross, energy);
}

LENTAVO_AVX2 std::int32_t FirstContenderAvx2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                             std::int32_t n, const MatchKey& bar)
{
    // As the SSE2 form, four candidates a vector; the doubles come from the
    // integers exactly (|v| < 2^51) by way of the bits of 1.5 * 2^52.
    const __m256d barSquare = _mm256_set1_pd(bar.square);
    const __m256d barEnergy = _mm256_set1_pd(bar.weight);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256i magicBits = _mm256_set1_epi64x(0x4338000000000000);
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    std::int32_t j = from;
    for (; j + 4 <= n; j += 4) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cross + j));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(energy + j));
        const __m256d x = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(c, magicBits)), magic);
        const __m256d ed = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(e, magicBits)), magic);
        const __m256d lhs = _mm256_mul_pd(_mm256_mul_pd(x, _mm256_and_pd(x, magnitude)), barEnergy);
        const __m256d rhs = _mm256_mul_pd(barSquare, _mm256_add_pd(ed, one));
        const int hits = _mm256_movemask_pd(_mm256_cmp_pd(lhs, rhs, _CMP_GE_OQ));
        if (hits != 0) {
            return j + __builtin_ctz(static_cast<unsigned>(hits));
        }
    }
    return FirstContenderScalar(cross, energy, j, n, bar);
}

namespace {

// Each of four lanes keeps the Room best of its own candidates (every
// fourth), best first, with their indices as doubles. A new candidate comes
// after every kept one that scores at least as high (they all came before
// it), found from all the comparisons at once; those after it move down.
// The lanes' lists are then merged, the best head first. No branch depends
// on the scores.
template <int Room>
LENTAVO_AVX2 std::int32_t BestInLanes(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                      std::int32_t to, std::int32_t* ranked)
{
    const __m256d none = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    __m256d top[Room];
    __m256d at[Room];
    for (int k = 0; k < Room; ++k) {
        top[k] = none;
        at[k] = _mm256_setzero_pd();
    }
    auto takeIn = [&](__m256d score, __m256d index) LENTAVO_AVX2 {
        __m256d stays[Room];  // the kept one at k scores at least as high
        for (int k = 0; k < Room; ++k) {
            stays[k] = _mm256_cmp_pd(top[k], score, _CMP_GE_OQ);
        }
        for (int k = Room - 1; k >= 0; --k) {
            const __m256d inTop = k == 0 ? score : _mm256_blendv_pd(top[k - 1], score, stays[k - 1]);
            const __m256d inAt = k == 0 ? index : _mm256_blendv_pd(at[k - 1], index, stays[k - 1]);
            top[k] = _mm256_blendv_pd(inTop, top[k], stays[k]);
            at[k] = _mm256_blendv_pd(inAt, at[k], stays[k]);
        }
    };
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256i magicBits = _mm256_set1_epi64x(0x4338000000000000);
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    // ScoreOf in each lane of the four candidates from k on; the doubles
    // come from the integers exactly (|v| < 2^51) by way of the bits of
    // 1.5 * 2^52.
    auto scores = [&](std::int32_t k) LENTAVO_AVX2 {
        const __m256d x =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cross + k)), magicBits)),
                          magic);
        const __m256d w =
            _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(energy + k)), magicBits)),
                          magic);
        return _mm256_div_pd(_mm256_mul_pd(x, _mm256_and_pd(x, magnitude)), _mm256_add_pd(w, one));
    };
    const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    __m256d index = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(from)), steps);
    std::int32_t j = from;
    for (; j + 4 <= to; j += 4) {
        takeIn(scores(j), index);
        index = _mm256_add_pd(index, four);
    }
    if (j < to && to - from >= 4) {
        // The last four again, those taken already scoring below every
        // candidate: each lane's new one comes after all it has, as a lane's
        // list needs.
        const __m256d last = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(to - 4)), steps);
        const __m256d taken = _mm256_cmp_pd(last, _mm256_set1_pd(static_cast<double>(j)), _CMP_LT_OQ);
        takeIn(_mm256_blendv_pd(scores(to - 4), none, taken), last);
    } else if (j < to) {  // the last few, the missing lanes scoring below every candidate
        alignas(32) double rest[4];
        for (int lane = 0; lane < 4; ++lane) {
            rest[lane] = j + lane < to ? ScoreOf(Correlation{cross[j + lane], energy[j + lane]})
                                       : -std::numeric_limits<double>::infinity();
        }
        takeIn(_mm256_load_pd(rest), index);
    }
    std::int32_t count = 0;
    for (; count < Room; ++count) {
        // The best head, and of equal ones the lowest index.
        __m256d best = _mm256_max_pd(top[0], _mm256_permute2f128_pd(top[0], top[0], 1));
        best = _mm256_max_pd(best, _mm256_permute_pd(best, 5));
        if (_mm256_cvtsd_f64(best) == -std::numeric_limits<double>::infinity()) {
            break;
        }
        __m256d first = _mm256_blendv_pd(_mm256_set1_pd(std::numeric_limits<double>::infinity()), at[0],
                                         _mm256_cmp_pd(top[0], best, _CMP_EQ_OQ));
        first = _mm256_min_pd(first, _mm256_permute2f128_pd(first, first, 1));
        first = _mm256_min_pd(first, _mm256_permute_pd(first, 5));
        ranked[count] = static_cast<std::int32_t>(_mm256_cvtsd_f64(first));
        // Its lane's list moves up one place.
        const __m256d lane =
            _mm256_and_pd(_mm256_cmp_pd(at[0], first, _CMP_EQ_OQ), _mm256_cmp_pd(top[0], none, _CMP_NEQ_OQ));
        for (int k = 0; k < Room; ++k) {
            top[k] = _mm256_blendv_pd(top[k], k + 1 < Room ? top[k + 1] : none, lane);
            at[k] = _mm256_blendv_pd(at[k], k + 1 < Room ? at[k + 1] : _mm256_setzero_pd(), lane);
        }
    }
    return count;
}

// BestInLanes for a room known only at run time, from Room down.
template <int Room>
LENTAVO_AVX2 std::int32_t BestInLanesFor(std::int32_t room, const std::int64_t* cross, const std::int64_t* energy,
                                         std::int32_t from, std::int32_t to, std::int32_t* ranked)
{
    if constexpr (Room > 1) {
        if (room < Room) {
            return BestInLanesFor<Room - 1>(room, cross, energy, from, to, ranked);
        }
    }
    return BestInLanes<Room>(cross, energy, from, to, ranked);
}

}  // namespace

LENTAVO_AVX2 std::int32_t BestCandidatesAvx2(const std::int64_t* cross, const std::int64_t* energy, std::int32_t from,
                                             std::int32_t to, std::int32_t room, std::int32_t* ranked)
{
    return room > 0 ? BestInLanesFor<kMaxRanked>(room, cross, energy, from, to, ranked) : 0;
}

namespace {

// FadeInWeight in each lane, from the positions i + 0.5 and the length.
LENTAVO_AVX2 inline __m256d SmoothStep(__m256d position, __m256d length)
{
    const __m256d t = _mm256_div_pd(position, length);
    return _mm256_mul_pd(_mm256_mul_pd(t, t),
                         _mm256_sub_pd(_mm256_set1_pd(3.0), _mm256_mul_pd(_mm256_set1_pd(2.0), t)));
}

// Eight weights and their complements, from the positions in low and high.
LENTAVO_AVX2 inline void EightWeights(__m256d low, __m256d high, __m256d length, float* fadeIn, float* fadeOut)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d wLow = SmoothStep(low, length);
    const __m256d wHigh = SmoothStep(high, length);
    _mm256_storeu_ps(fadeIn, _mm256_set_m128(_mm256_cvtpd_ps(wHigh), _mm256_cvtpd_ps(wLow)));
    _mm256_storeu_ps(fadeOut, _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(one, wHigh)),
                                              _mm256_cvtpd_ps(_mm256_sub_pd(one, wLow))));
}

}  // namespace

LENTAVO_AVX2 void FadeWeightsAvx2(std::int32_t first, std::int32_t n, std::int32_t count, float* fadeIn, float* fadeOut)
{
    // As the SSE2 form, four weights a vector.
    const __m256d length = _mm256_set1_pd(static_cast<double>(n));
    const __m256d eight = _mm256_set1_pd(8.0);
    const double start = static_cast<double>(first) + 0.5;
    const __m256d steps = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    __m256d low = _mm256_add_pd(_mm256_set1_pd(start), steps);
    __m256d high = _mm256_add_pd(low, _mm256_set1_pd(4.0));
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        EightWeights(low, high, length, fadeIn + i, fadeOut + i);
        low = _mm256_add_pd(low, eight);
        high = _mm256_add_pd(high, eight);
    }
    if (i < count && count >= 8) {
        // The last eight again, ending at the last weight.
        const std::int32_t last = count - 8;
        low = _mm256_add_pd(_mm256_set1_pd(start + static_cast<double>(last)), steps);
        high = _mm256_add_pd(low, _mm256_set1_pd(4.0));
        EightWeights(low, high, length, fadeIn + last, fadeOut + last);
        i = count;
    }
    FadeWeightsSse2(first + i, n, count - i, fadeIn + i, fadeOut + i);
}

namespace {

// RoundToInt16 in each lane, with the same single-precision steps as the
// plain form (see RoundLanes in native_kernels_sse2.cpp).
LENTAVO_AVX2 inline __m256i RoundLanes(__m256 v)
{
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
    const __m256i t = _mm256_cvttps_epi32(v);
    const __m256 fraction = _mm256_sub_ps(v, _mm256_cvtepi32_ps(t));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(t, up), down);  // the masks are -1 where set
}

}  // namespace

LENTAVO_AVX2 void SearchSamplesFromFloatAvx2(const std::uint8_t* in, std::int32_t count, std::int16_t* out)
{
    const __m256 scale = _mm256_set1_ps(kInt16Scale);
    std::int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto* from = reinterpret_cast<const float*>(in + 4 * static_cast<std::int64_t>(i));
        const __m256i low = _mm256_srai_epi32(RoundLanes(_mm256_mul_ps(_mm256_loadu_ps(from), scale)), 2);
        const __m256i high = _mm256_srai_epi32(RoundLanes(_mm256_mul_ps(_mm256_loadu_ps(from + 8), scale)), 2);
        // The pack works within 128-bit halves; the permute puts the
        // samples back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    }
    SearchSamplesFromFloatSse2(in + 4 * static_cast<std::int64_t>(i), count - i, out + i);
}

LENTAVO_AVX2 void CrossFadeMonoAvx2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut,
                                    const float* fadeIn, std::int32_t frames, std::int32_t bytesPerSample,
                                    std::uint8_t* out)
{
    // As the SSE2 form, eight frames a vector: the same products and sum in
    // each lane, and a last vector that ends at the last frame.
    auto blend = [&](__m256 t, __m256 h, std::int32_t at) LENTAVO_AVX2 {
        return _mm256_add_ps(_mm256_mul_ps(t, _mm256_loadu_ps(fadeOut + at)),
                             _mm256_mul_ps(h, _mm256_loadu_ps(fadeIn + at)));
    };
    auto eight = [&](std::int32_t at) LENTAVO_AVX2 {
        if (bytesPerSample == 2) {
            const __m256 t = _mm256_cvtepi32_ps(
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tail + 2 * at))));
            const __m256 h = _mm256_cvtepi32_ps(
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(head + 2 * at))));
            const __m256i rounded = RoundLanes(blend(t, h, at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at),
                             _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1)));
        } else {
            const __m256 t = _mm256_loadu_ps(reinterpret_cast<const float*>(tail + 4 * at));
            const __m256 h = _mm256_loadu_ps(reinterpret_cast<const float*>(head + 4 * at));
            _mm256_storeu_ps(reinterpret_cast<float*>(out + 4 * at), blend(t, h, at));
        }
    };
    if (frames < 8) {
        CrossFadeMonoSse2(tail, head, fadeOut, fadeIn, frames, bytesPerSample, out);
        return;
    }
    std::int32_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        eight(f);
    }
    if (f < frames) {
        eight(frames - 8);
    }
}

namespace {

// Four frames' weights, each once per channel: w[0], w[0], w[1], w[1], ... w[3].
LENTAVO_AVX2 inline __m256 FrameWeights(const float* w)
{
    const __m128 four = _mm_loadu_ps(w);
    return _mm256_set_m128(_mm_unpackhi_ps(four, four), _mm_unpacklo_ps(four, four));
}

LENTAVO_AVX2 inline __m256 BlendFrames(__m256 tail, __m256 head, const float* fadeOut, const float* fadeIn)
{
    const __m256 kept = _mm256_mul_ps(tail, FrameWeights(fadeOut));
    const __m256 added = _mm256_mul_ps(head, FrameWeights(fadeIn));
    return _mm256_add_ps(kept, added);
}

LENTAVO_AVX2 inline __m256 Floats(__m128i samples)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(samples));
}

}  // namespace

LENTAVO_AVX2 void CrossFadeStereoAvx2(const std::uint8_t* tail, const std::uint8_t* head, const float* fadeOut,
                                      const float* fadeIn, std::int32_t frames, std::int32_t bytesPerSample,
                                      std::uint8_t* out)
{
    // As the SSE2 form, eight frames a pass for int16, four for float.
    std::int32_t f = 0;
    if (bytesPerSample == 2) {
        for (; f + 8 <= frames; f += 8) {
            const std::int64_t at = 4 * static_cast<std::int64_t>(f);
            const __m256i t = Load(reinterpret_cast<const std::int16_t*>(tail + at));
            const __m256i h = Load(reinterpret_cast<const std::int16_t*>(head + at));
            const __m256i low = RoundLanes(BlendFrames(Floats(_mm256_castsi256_si128(t)),
                                                       Floats(_mm256_castsi256_si128(h)), fadeOut + f, fadeIn + f));
            const __m256i high =
                RoundLanes(BlendFrames(Floats(_mm256_extracti128_si256(t, 1)), Floats(_mm256_extracti128_si256(h, 1)),
                                       fadeOut + f + 4, fadeIn + f + 4));
            // The pack works within 128-bit halves; the permute puts the
            // samples back in order.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), packed);
        }
    } else {
        for (; f + 4 <= frames; f += 4) {
            const std::int64_t at = 8 * static_cast<std::int64_t>(f);
            const __m256 t = _mm256_loadu_ps(reinterpret_cast<const float*>(tail + at));
            const __m256 h = _mm256_loadu_ps(reinterpret_cast<const float*>(head + at));
            _mm256_storeu_ps(reinterpret_cast<float*>(out + at), BlendFrames(t, h, fadeOut + f, fadeIn + f));
        }
    }
    CrossFadeStereoSse2(tail + 2 * static_cast<std::int64_t>(f) * bytesPerSample,
                        head + 2 * static_cast<std::int64_t>(f) * bytesPerSample, fadeOut + f, fadeIn + f, frames - f,
                        bytesPerSample, out + 2 * static_cast<std::int64_t>(f) * bytesPerSample);
}

namespace {

// Chunk m of the block to accumulator m % accumulators: its eight samples
// sign-extended into eight 32-bit lanes.
LENTAVO_AVX2 void AddCoarseChunksAvx2(const std::int16_t* block, std::int32_t chunks, std::int32_t accumulators,
                                      std::int32_t* lanes)
{
    __m256i sums[kMaxCoarseAccumulators];
    for (std::int32_t a = 0; a < accumulators; ++a) {
        sums[a] = _mm256_setzero_si256();
    }
    for (std::int32_t m = 0, a = 0; m < chunks; ++m) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * m));
        sums[a] = _mm256_add_epi32(sums[a], _mm256_cvtepi16_epi32(x));
        a = a + 1 == accumulators ? 0 : a + 1;
    }
    for (std::int32_t a = 0; a < accumulators; ++a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes + 8 * a), sums[a]);
    }
}

// As SumStereoBlockSse2, eight samples a chunk widened into one vector.
LENTAVO_AVX2 inline void SumStereoBlockAvx2(const std::int16_t* block, std::int32_t samples, std::int32_t* sums)
{
    __m256i wide = _mm256_setzero_si256();
    std::int32_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        wide =
            _mm256_add_epi32(wide, _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i))));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    if (i + 4 <= samples) {
        sum = _mm_add_epi32(sum, _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + i))));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sums[0] = _mm_cvtsi128_si32(sum);
    sums[1] = _mm_extract_epi32(sum, 1);
}

}  // namespace

LENTAVO_AVX2 void CoarseFramesAvx2(const std::int16_t* in, std::int32_t frames, std::int32_t step,
                                   std::int32_t channels, std::int32_t shift, std::int16_t* out)
{
    if (channels == 2 && step == 2) {
        CoarseStereoPairsSse2(in, frames, shift, out);
        return;
    }
    if (channels == 2 && step >= kCoarseStereoMinStep) {
        CoarseStereoBy(in, frames, step, shift, out,
                       [](const std::int16_t* block, std::int32_t samples, std::int32_t* sums)
                           LENTAVO_AVX2 { SumStereoBlockAvx2(block, samples, sums); });
        return;
    }
    CoarseFramesBy(in, frames, step, channels, shift, out, AddCoarseChunksAvx2);
}

}  // namespace lentavo::detail

#endif
