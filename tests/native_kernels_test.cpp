// The native engine's kernels: the vectorised correlation against the plain
// one, the rounding to 16 bits, the match order and the fade weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/native_kernels.h"
#include "sample_packing.h"

namespace {

using namespace lentavo::detail;

std::vector<std::int16_t> SearchNoise(std::size_t n, unsigned seed, bool extremes)
{
    std::mt19937 rng(seed);
    std::vector<std::int16_t> v(n);
    for (auto& x : v) {
        const auto raw = static_cast<std::int16_t>(rng() & 0xFFFF);
        x = SearchSample(extremes ? (rng() % 2 ? -32768 : 32767) : raw);
    }
    return v;
}

// The plain form is the oracle: the vectorised one must give the same sums
// for every length (the 8-wide body, the 15-step blocks and the tail), every
// number of candidates (groups of four and the rest), and the extreme values
// whose products are the largest.
TEST(NativeKernels, VectorisedCorrelationEqualsThePlainOne)
{
#if defined(LENTAVO_SSE2_KERNELS)
    for (const bool extremes : {false, true}) {
        const std::vector<std::int16_t> a = SearchNoise(4000, 1, extremes);
        const std::vector<std::int16_t> b = SearchNoise(9000, 2, extremes);
        for (const std::int32_t count : {0, 1, 7, 8, 9, 40, 119, 120, 121, 127, 241, 882, 3840}) {
            for (const std::int32_t stride : {1, 2, 8}) {
                for (const std::int32_t n : {1, 3, 4, 5, 9}) {
                    std::vector<std::int64_t> plain(static_cast<std::size_t>(n));
                    std::vector<std::int64_t> fast(static_cast<std::size_t>(n), -1);
                    CrossCorrelateScalar(a.data(), b.data() + 3, count, stride, n, plain.data());
                    CrossCorrelateSse2(a.data(), b.data() + 3, count, stride, n, fast.data());
                    EXPECT_EQ(plain, fast) << "count " << count << ", stride " << stride << ", n " << n;
                }
            }
        }
    }
    // The largest sums: every product at its maximum, 2^26, over a long span.
    const std::vector<std::int16_t> low(4000, SearchSample(-32768));
    std::int64_t plain = 0;
    std::int64_t fast = 0;
    CrossCorrelateScalar(low.data(), low.data(), 4000, 1, 1, &plain);
    CrossCorrelateSse2(low.data(), low.data(), 4000, 1, 1, &fast);
    EXPECT_EQ(plain, 4000LL * 8192 * 8192);
    EXPECT_EQ(fast, plain);
#else
    GTEST_SKIP() << "no SSE2 in this build";
#endif
}

TEST(NativeKernels, SearchSamplesFitTheVectorisedSums)
{
    EXPECT_EQ(SearchSample(-32768), -8192);
    EXPECT_EQ(SearchSample(32767), 8191);
    EXPECT_EQ(SearchSample(-1), -1);  // floor division
    EXPECT_EQ(SearchSample(3), 0);
    // Fifteen pmaddwd lanes of the largest products still fit in 32 bits.
    EXPECT_LT(15LL * 2 * 8192 * 8192, static_cast<long long>(std::numeric_limits<std::int32_t>::max()));
}

TEST(NativeKernels, RoundingToSixteenBitsIsToNearestHalvesAwayFromZero)
{
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {0.0f, 0},          {0.49999997f, 0},    {0.5f, 1},       {-0.5f, -1},        {1.5f, 2},
        {-1.5f, -2},        {2.4999998f, 2},     {-2.5f, -3},     {32766.5f, 32767},  {32767.4f, 32767},
        {40000.0f, 32767},  {-32768.4f, -32768}, {-1e9f, -32768}, {HUGE_VALF, 32767}, {-HUGE_VALF, -32768},
        {std::nanf(""), 0}, {8388607.0f, 32767}, {-0.0f, 0},      {123.25f, 123},     {-123.75f, -124},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundToInt16(c.in), c.out) << c.in;
    }
}

TEST(NativeKernels, MatchOrderFollowsTheNormalisedCorrelation)
{
    // 10 / sqrt(100) = 1 beats 10 / sqrt(400) = 0.5; -10 / sqrt(25) = -2 loses to both.
    const Correlation perfect{10, 99};
    const Correlation half{10, 399};
    const Correlation inverted{-10, 24};
    EXPECT_EQ(CompareMatch(perfect, half), 1);
    EXPECT_EQ(CompareMatch(half, perfect), -1);
    EXPECT_EQ(CompareMatch(inverted, half), -1);
    EXPECT_EQ(CompareMatch(perfect, perfect), 0);
    // Silence scores 0, between a positive and a negative match.
    const Correlation silence{0, 0};
    EXPECT_EQ(CompareMatch(silence, half), -1);
    EXPECT_EQ(CompareMatch(silence, inverted), 1);
    // The largest values the search can produce compare without overflow.
    const Correlation big{(1LL << 49) - 1, (1LL << 49) - 1};
    EXPECT_EQ(CompareMatch(big, half), 1);
}

TEST(NativeKernels, FadeWeightsRiseSmoothlyAndMirror)
{
    for (const std::int32_t n : {1, 2, 40, 80, 441, 1920}) {
        double previous = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            const double w = FadeInWeight(i, n);
            EXPECT_GT(w, previous) << "n " << n << ", i " << i;
            EXPECT_LT(w, 1.0);
            // The fade-out is the fade-in read backwards: the pair sums to one.
            EXPECT_NEAR(w + FadeInWeight(n - 1 - i, n), 1.0, 1e-15);
            previous = w;
        }
    }
}

TEST(NativeKernels, CrossFadeBlendsEachChannelWithItsFrameWeight)
{
    const float tail[] = {1.0f, -2.0f, 3.0f, -4.0f};
    const float head[] = {5.0f, 6.0f, 7.0f, 8.0f};
    const float fadeOut[] = {0.75f, 0.25f};
    const float fadeIn[] = {0.25f, 0.75f};
    float out[4];
    CrossFade(tail, head, fadeOut, fadeIn, 2, 2, out);
    EXPECT_EQ(out[0], 0.75f * 1.0f + 0.25f * 5.0f);
    EXPECT_EQ(out[1], 0.75f * -2.0f + 0.25f * 6.0f);
    EXPECT_EQ(out[2], 0.25f * 3.0f + 0.75f * 7.0f);
    EXPECT_EQ(out[3], 0.25f * -4.0f + 0.75f * 8.0f);
}

}  // namespace
