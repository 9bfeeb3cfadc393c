// Every row of the native engine's kernel table against the plain variants,
// on random and extreme inputs: the correlation, the windows' energies (alone
// and with the correlation), the screening and the ranking of search
// candidates, the coarse copy's pair sums, the single-channel cross-fade, the
// period fades' weights and the two conversions to 16 bits. A level the
// machine cannot run is skipped, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel_levels.h"
#include "kernels/native_kernels.h"
#include "sample_packing.h"

namespace {

using namespace lentavo::detail;

class NativeKernelVariant : public ::testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override
    {
        if (kernel_levels::MachineLacks(GetParam())) {
            GTEST_SKIP() << "this CPU lacks " << CpuLevelName(GetParam());
        }
    }
    // The row under test.
    static const NativeKernels& Variant() { return kNativeKernelTable.At(GetParam()); }

    const NativeKernels& plain = kNativeKernelTable.At(CpuLevel::kScalar);
};

// Search samples: random, all at the most negative value (the largest
// products), or alternating extremes (sums that cancel).
std::vector<std::int16_t> SearchSamples(std::size_t n, unsigned seed, int kind)
{
    std::mt19937 rng(seed);
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto raw = static_cast<std::int16_t>(rng() & 0xFFFF);
        const std::int16_t extreme = i % 2 ? 32767 : -32768;
        v[i] = SearchSample(kind == 0 ? raw : kind == 1 ? static_cast<std::int16_t>(-32768) : extreme);
    }
    return v;
}

// Every path of the vector forms: sixteen single-channel candidates at a
// time and the groups after them, odd counts (a pattern sample without a
// partner), counts past the 15-step blocks that widen the 32-bit sums, and
// interleaved channels.
TEST_P(NativeKernelVariant, CorrelationEqualsThePlainOne)
{
    for (const int kind : {0, 1, 2}) {
        const std::vector<std::int16_t> a = SearchSamples(4000, 1, kind);
        const std::vector<std::int16_t> b = SearchSamples(9000, 2, kind == 2 ? 0 : kind);
        for (const std::int32_t count : {0, 1, 2, 7, 16, 20, 21, 31, 40, 61, 80, 241, 882}) {
            for (const std::int32_t stride : {1, 2, 6}) {
                for (const std::int32_t n : {1, 3, 4, 15, 16, 17, 19, 33, 81}) {
                    std::vector<std::int64_t> expected(static_cast<std::size_t>(n));
                    std::vector<std::int64_t> got(static_cast<std::size_t>(n), -1);
                    plain.crossCorrelate(a.data(), b.data() + 5, count, stride, n, expected.data());
                    Variant().crossCorrelate(a.data(), b.data() + 5, count, stride, n, got.data());
                    ASSERT_EQ(expected, got)
                        << "kind " << kind << ", count " << count << ", stride " << stride << ", n " << n;
                }
            }
        }
    }
    // Every product at its maximum, 2^26, for sixteen candidates at once.
    const std::vector<std::int16_t> low(2000, SearchSample(-32768));
    std::vector<std::int64_t> got(16, -1);
    Variant().crossCorrelate(low.data(), low.data(), 1500, 1, 16, got.data());
    EXPECT_EQ(got, std::vector<std::int64_t>(16, 1500LL * 8192 * 8192));
}

// Windows of every length the search uses, of one to eight channels, over
// random and extreme samples; the plain form against the sum written out.
TEST_P(NativeKernelVariant, WindowEnergiesEqualThePlainOnesAndTheSumsWrittenOut)
{
    for (const int kind : {0, 1, 2}) {
        const std::vector<std::int16_t> s = SearchSamples(20000, 3, kind);
        for (const std::int32_t stride : {1, 2, 6, 8}) {
            for (const std::int32_t frames : {1, 2, 20, 21, 40, 80, 441, 1920}) {
                const std::int32_t count = frames * stride;
                for (const std::int32_t n : {1, 2, 17, 81}) {
                    std::vector<std::int64_t> expected(static_cast<std::size_t>(n));
                    std::vector<std::int64_t> got(static_cast<std::size_t>(n), -1);
                    plain.windowEnergies(s.data() + 1, count, stride, n, expected.data());
                    Variant().windowEnergies(s.data() + 1, count, stride, n, got.data());
                    ASSERT_EQ(expected, got) << "kind " << kind << ", count " << count << ", n " << n;
                    for (const std::int32_t j : {0, n / 2, n - 1}) {
                        std::int64_t sum = 0;
                        for (std::int32_t i = 0; i < count; ++i) {
                            const std::int64_t v = s[static_cast<std::size_t>(1 + j * stride + i)];
                            sum += v * v;
                        }
                        ASSERT_EQ(expected[static_cast<std::size_t>(j)], sum) << "window " << j;
                    }
                }
            }
        }
    }
}

// The correlations and energies together, as the search asks for them: both
// as the separate plain kernels give them.
TEST_P(NativeKernelVariant, CorrelationWithEnergiesEqualsThePlainKernels)
{
    for (const int kind : {0, 1, 2}) {
        const std::vector<std::int16_t> a = SearchSamples(4000, 4, kind);
        const std::vector<std::int16_t> b = SearchSamples(20000, 5, kind == 2 ? 0 : kind);
        for (const std::int32_t stride : {1, 2, 6}) {
            for (const std::int32_t frames : {1, 2, 15, 20, 21, 30, 31, 32, 40, 80, 441}) {
                const std::int32_t count = frames * stride;
                for (const std::int32_t n : {1, 3, 16, 17, 19, 32, 81}) {
                    std::vector<std::int64_t> cross(static_cast<std::size_t>(n));
                    std::vector<std::int64_t> energy(static_cast<std::size_t>(n));
                    plain.crossCorrelate(a.data(), b.data() + 3, count, stride, n, cross.data());
                    plain.windowEnergies(b.data() + 3, count, stride, n, energy.data());
                    std::vector<std::int64_t> gotCross(static_cast<std::size_t>(n), -1);
                    std::vector<std::int64_t> gotEnergy(static_cast<std::size_t>(n), -1);
                    Variant().correlateAndWeigh(a.data(), b.data() + 3, count, stride, n, gotCross.data(),
                                                gotEnergy.data());
                    ASSERT_EQ(cross, gotCross) << "kind " << kind << ", count " << count << ", n " << n;
                    ASSERT_EQ(energy, gotEnergy) << "kind " << kind << ", count " << count << ", n " << n;
                }
            }
        }
    }
}

// The screen must stop exactly where the plain ranking would let a candidate
// in: on random scores, on a bar equal to a candidate (a tie counts as a
// contender), on bars of either sign and on the largest values, where the
// doubles round.
TEST_P(NativeKernelVariant, ScreeningStopsAtTheSameCandidateAsThePlainOne)
{
    std::mt19937 rng(7);
    const std::int32_t n = 81;
    for (int round = 0; round < 400; ++round) {
        const bool large = round % 4 == 3;
        std::vector<std::int64_t> energy(static_cast<std::size_t>(n));
        std::vector<std::int64_t> cross(static_cast<std::size_t>(n));
        std::uniform_int_distribution<std::int64_t> energyOf(0, large ? (1LL << 49) : 20LL << 26);
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int64_t e = energyOf(rng);
            // Near-equal large values, or anything up to the candidate's energy either way.
            std::uniform_int_distribution<std::int64_t> value(large ? (1LL << 49) - 4 : -e, large ? (1LL << 49) : e);
            energy[static_cast<std::size_t>(j)] = large ? (1LL << 49) - static_cast<std::int64_t>(rng() % 4) : e;
            cross[static_cast<std::size_t>(j)] = value(rng);
        }
        const auto pick = static_cast<std::size_t>(rng() % n);
        Correlation picked{cross[pick], energy[pick]};
        if (round % 5 == 1) {
            picked.cross = -picked.cross;
        } else if (round % 5 == 2) {
            picked.cross = 0;
        }
        const MatchKey bar = KeyOf(picked);
        for (std::int32_t from = 0; from <= n;) {
            const std::int32_t expected = plain.firstContender(cross.data(), energy.data(), from, n, bar);
            const std::int32_t got = Variant().firstContender(cross.data(), energy.data(), from, n, bar);
            ASSERT_EQ(expected, got) << "round " << round << ", from " << from;
            from = expected + 1;
        }
    }
}

// The ranking of coarse candidates lists what sorting them by score would,
// the lower index first on equal scores: on random scores, on many exact ties,
// on scores of both signs and zeros, and on near-equal large values whose
// quotients round alike; for list sizes from one past the most listed, over
// ranges that start and end anywhere in the vectors, shorter than the list,
// and longer than one vector pass holds.
TEST_P(NativeKernelVariant, BestCandidatesAreTheHighestScoresLowerIndexFirst)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 600; ++round) {
        const int kind = round % 4;
        const std::int32_t n = round % 5 == 4 ? 300 : 90;
        std::vector<std::int64_t> cross(static_cast<std::size_t>(n));
        std::vector<std::int64_t> energy(static_cast<std::size_t>(n));
        for (std::int32_t j = 0; j < n; ++j) {
            const auto k = static_cast<std::size_t>(j);
            if (kind == 0) {  // random, either sign
                energy[k] = static_cast<std::int64_t>(rng() % (20u << 20)) << 6;
                cross[k] =
                    static_cast<std::int64_t>(rng() % (2 * static_cast<std::uint64_t>(energy[k]) + 1)) - energy[k];
            } else if (kind == 1) {  // a few scores, repeated: ties everywhere
                const auto pick = static_cast<std::int64_t>(rng() % 3);
                energy[k] = 1000 + 10 * pick;
                cross[k] = pick == 2 ? 0 : 500 - 300 * pick;
            } else if (kind == 2) {  // rising scores
                energy[k] = 1 << 20;
                cross[k] = (j * 7919) % 1013 - 200 + j * 3;
            } else {  // the largest values, near-equal
                energy[k] = (1LL << 49) - static_cast<std::int64_t>(rng() % 4);
                cross[k] = (1LL << 49) - static_cast<std::int64_t>(rng() % 8) - (rng() % 2 ? 0 : (1LL << 50));
            }
        }
        for (const std::int32_t room : {1, 2, 3, 6, kMaxRanked, kMaxRanked + 1}) {
            const std::int32_t from = static_cast<std::int32_t>(rng() % 9);
            const std::int32_t to =
                round % 7 == 6 ? from + static_cast<std::int32_t>(rng() % 4) : n - static_cast<std::int32_t>(rng() % 9);
            std::vector<std::int32_t> expected;
            for (std::int32_t j = from; j < to; ++j) {
                expected.push_back(j);
            }
            auto score = [&](std::int32_t j) {
                return ScoreOf({cross[static_cast<std::size_t>(j)], energy[static_cast<std::size_t>(j)]});
            };
            std::stable_sort(expected.begin(), expected.end(),
                             [&](std::int32_t a, std::int32_t b) { return score(a) > score(b); });
            expected.resize(
                std::min<std::size_t>(expected.size(), static_cast<std::size_t>(std::min(room, kMaxRanked))));
            for (const NativeKernels* kernels : {&plain, &Variant()}) {
                std::vector<std::int32_t> got(static_cast<std::size_t>(kMaxRanked) + 1, -1);
                const std::int32_t count =
                    kernels->bestCandidates(cross.data(), energy.data(), from, to, room, got.data());
                ASSERT_EQ(count, static_cast<std::int32_t>(expected.size())) << "round " << round << ", room " << room;
                got.resize(static_cast<std::size_t>(count));
                ASSERT_EQ(expected, got) << "round " << round << ", room " << room;
            }
        }
    }
}

// Pairs of full-scale samples too, whose sums need the seventeenth bit
// before the shift.
TEST_P(NativeKernelVariant, CoarsePairsEqualThePlainOnes)
{
    std::mt19937 rng(17);
    for (const int kind : {0, 1, 2, 3}) {
        std::vector<std::int16_t> in = SearchSamples(2 * 301, 9, kind % 3);
        if (kind == 3) {
            for (auto& v : in) {
                v = static_cast<std::int16_t>(rng() % 2 ? -32768 : static_cast<std::int32_t>(rng() & 0xFFFF) - 32768);
            }
        }
        for (const std::int32_t shift : {1, 2}) {
            for (const std::int32_t frames : {0, 1, 7, 8, 9, 301}) {
                std::vector<std::int16_t> expected(static_cast<std::size_t>(frames) + 1, 7);
                std::vector<std::int16_t> got(static_cast<std::size_t>(frames) + 1, 7);
                plain.coarsePairs(in.data(), frames, shift, expected.data());
                Variant().coarsePairs(in.data(), frames, shift, got.data());
                ASSERT_EQ(expected, got) << "kind " << kind << ", shift " << shift << ", frames " << frames;
            }
        }
    }
    const std::int16_t lowest[2] = {-32768, -32768};
    std::int16_t out = 0;
    Variant().coarsePairs(lowest, 1, 1, &out);
    EXPECT_EQ(out, -32768);
}

std::vector<float> FloatCases(std::mt19937& rng, float scale)
{
    std::vector<float> v = {0.0f,          -0.0f,      0.5f,      -0.5f,     1.5f,     -2.5f,   0.49999997f, 32766.5f,
                            32767.4f,      32767.5f,   -32768.4f, -32768.5f, 40000.0f, -1e9f,   HUGE_VALF,   -HUGE_VALF,
                            std::nanf(""), 8388607.0f, 123.25f,   -123.75f,  1e-30f,   -1e-30f, 65535.5f,    -65536.5f};
    for (float& x : v) {
        x /= scale;
    }
    for (int i = 0; i < 4000; ++i) {
        const float r = static_cast<float>(static_cast<std::int32_t>(rng() % 140001) - 70000) / 2.0f;
        v.push_back(i % 3 == 0 ? r / scale : static_cast<float>(rng()) / 4294967296.0f * 2.4f - 1.2f);
    }
    return v;
}

// Coarse frames of two to eight channels at the steps of every rate (2 at
// 8 kHz up to 48 at 192 kHz, 11 at 44.1 kHz, whose blocks end in part of a
// chunk), on random search samples and on the search scale's extremes, with
// the frame after the last left alone.
TEST_P(NativeKernelVariant, CoarseFramesOfSeveralChannelsEqualThePlainOnes)
{
    std::mt19937 rng(23);
    for (const int kind : {0, 1, 2, 3}) {
        std::vector<std::int16_t> in = SearchSamples(48 * 8 * 40, 11, kind % 3);
        if (kind == 3) {
            for (auto& v : in) {
                v = static_cast<std::int16_t>(rng() % 2 ? -8192 : 8191);
            }
        }
        for (const std::int32_t channels : {2, 3, 4, 5, 6, 7, 8}) {
            for (const std::int32_t step : {2, 3, 4, 5, 11, 12, 24, 48}) {
                std::int32_t shift = 0;
                while ((1 << shift) < step) {
                    ++shift;
                }
                for (const std::int32_t frames : {0, 1, 3, 17}) {
                    const auto size = static_cast<std::size_t>((frames + 1) * channels);
                    std::vector<std::int16_t> expected(size, 7);
                    std::vector<std::int16_t> got(size, 7);
                    plain.coarseFrames(in.data() + 1, frames, step, channels, shift, expected.data());
                    Variant().coarseFrames(in.data() + 1, frames, step, channels, shift, got.data());
                    ASSERT_EQ(expected, got)
                        << "kind " << kind << ", channels " << channels << ", step " << step << ", frames " << frames;
                }
            }
        }
    }
}

TEST_P(NativeKernelVariant, SearchSamplesFromFloatEqualThePlainOnes)
{
    std::mt19937 rng(11);
    const std::vector<float> samples = FloatCases(rng, kInt16Scale);
    std::vector<std::uint8_t> bytes(samples.size() * 4 + 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        WriteFloat32(bytes.data() + 1 + 4 * i, samples[i]);  // deliberately unaligned
    }
    for (const std::size_t count : {samples.size(), std::size_t{7}, std::size_t{8}, std::size_t{25}}) {
        std::vector<std::int16_t> expected(count);
        std::vector<std::int16_t> got(count, 99);
        const auto n = static_cast<std::int32_t>(count);
        plain.searchSamplesFromFloat(bytes.data() + 1, n, expected.data());
        Variant().searchSamplesFromFloat(bytes.data() + 1, n, got.data());
        ASSERT_EQ(expected, got) << "count " << count;
    }
}

TEST_P(NativeKernelVariant, PackingToInt16EqualsThePlainOne)
{
    std::mt19937 rng(13);
    const std::vector<float> samples = FloatCases(rng, 1.0f);
    for (const std::size_t count : {samples.size(), std::size_t{5}, std::size_t{16}, std::size_t{23}}) {
        std::vector<std::uint8_t> expected(2 * count + 2, 0xAA);
        std::vector<std::uint8_t> got(2 * count + 2, 0xAA);
        const auto n = static_cast<std::int32_t>(count);
        plain.encodeInt16(samples.data(), n, expected.data() + 1);
        Variant().encodeInt16(samples.data(), n, got.data() + 1);
        ASSERT_EQ(expected, got) << "count " << count;  // the bytes after the last sample included
    }
}

// The one-pass single-channel cross-fade against the plain one, and the
// plain one against CrossFade over decoded samples: full-scale int16 (where
// the sum rounds to the clamps), float beyond full scale, NaN and infinities,
// unaligned bytes, fades of every length the rates give and random weights.
TEST_P(NativeKernelVariant, SingleChannelCrossFadeEqualsThePlainOneAndCrossFade)
{
    std::mt19937 rng(19);
    const std::vector<float> floats = FloatCases(rng, kInt16Scale);
    for (const std::int32_t bytes : {2, 4}) {
        for (const std::int32_t frames : {1, 7, 8, 9, 80, 160, 441, 1000}) {
            std::vector<float> fadeIn(static_cast<std::size_t>(frames));
            std::vector<float> fadeOut(static_cast<std::size_t>(frames));
            for (std::int32_t i = 0; i < frames; ++i) {
                const double w = frames == 1000 ? static_cast<double>(rng()) / 4294967296.0 : FadeInWeight(i, frames);
                fadeIn[static_cast<std::size_t>(i)] = static_cast<float>(w);
                fadeOut[static_cast<std::size_t>(i)] = static_cast<float>(1.0 - w);
            }
            std::vector<std::uint8_t> tail(static_cast<std::size_t>(frames * bytes) + 1);
            std::vector<std::uint8_t> head(static_cast<std::size_t>(frames * bytes) + 1);
            std::vector<float> tailSamples(static_cast<std::size_t>(frames));
            std::vector<float> headSamples(static_cast<std::size_t>(frames));
            for (std::int32_t i = 0; i < frames; ++i) {
                const auto at = static_cast<std::size_t>(1 + i * bytes);
                if (bytes == 2) {
                    const auto t = static_cast<std::int16_t>(i % 3 == 0 ? (i % 2 ? 32767 : -32768) : rng() & 0xFFFF);
                    const auto h = static_cast<std::int16_t>(i % 5 == 0 ? (i % 2 ? -32768 : 32767) : rng() & 0xFFFF);
                    WriteInt16(tail.data() + at, t);
                    WriteInt16(head.data() + at, h);
                    tailSamples[static_cast<std::size_t>(i)] = t;
                    headSamples[static_cast<std::size_t>(i)] = h;
                } else {
                    const float t = floats[static_cast<std::size_t>(i) % floats.size()];
                    const float h = floats[static_cast<std::size_t>(i * 7 + 3) % floats.size()];
                    WriteFloat32(tail.data() + at, t);
                    WriteFloat32(head.data() + at, h);
                    tailSamples[static_cast<std::size_t>(i)] = t;
                    headSamples[static_cast<std::size_t>(i)] = h;
                }
            }
            std::vector<float> blended(static_cast<std::size_t>(frames));
            CrossFade(tailSamples.data(), headSamples.data(), fadeOut.data(), fadeIn.data(), frames, 1, blended.data());
            std::vector<std::uint8_t> decoded(static_cast<std::size_t>(frames * bytes) + 1, 0x55);
            for (std::int32_t i = 0; i < frames; ++i) {
                const auto at = static_cast<std::size_t>(1 + i * bytes);
                if (bytes == 2) {
                    WriteInt16(decoded.data() + at, RoundToInt16(blended[static_cast<std::size_t>(i)]));
                } else {
                    WriteFloat32(decoded.data() + at, blended[static_cast<std::size_t>(i)]);
                }
            }
            std::vector<std::uint8_t> expected(decoded.size(), 0x55);
            std::vector<std::uint8_t> got(decoded.size(), 0x55);
            plain.crossFadeMono(tail.data() + 1, head.data() + 1, fadeOut.data(), fadeIn.data(), frames, bytes,
                                expected.data() + 1);
            Variant().crossFadeMono(tail.data() + 1, head.data() + 1, fadeOut.data(), fadeIn.data(), frames, bytes,
                                    got.data() + 1);
            ASSERT_EQ(decoded, expected) << bytes << " bytes, " << frames << " frames";
            ASSERT_EQ(expected, got) << bytes << " bytes, " << frames << " frames";
        }
    }
}

// The stereo cross-fade, where a level has a form of its own, against
// CrossFade over the decoded samples (the engine's way elsewhere): int16 at
// and near full scale, float beyond it, NaN and infinities, unaligned bytes,
// frame counts that leave every tail of the vector loops.
TEST_P(NativeKernelVariant, StereoCrossFadeEqualsCrossFadeOverDecodedSamples)
{
    if (Variant().crossFadeStereo == nullptr) {
        GTEST_SKIP() << "no stereo cross-fade of its own at this level";
    }
    std::mt19937 rng(23);
    const std::vector<float> floats = FloatCases(rng, kInt16Scale);
    for (const std::int32_t bytes : {2, 4}) {
        for (const std::int32_t frames : {1, 2, 3, 4, 5, 7, 160, 441, 1001}) {
            const auto samples = static_cast<std::size_t>(2 * frames);
            std::vector<float> fadeIn(static_cast<std::size_t>(frames));
            std::vector<float> fadeOut(fadeIn.size());
            for (std::size_t f = 0; f < fadeIn.size(); ++f) {
                const double w = static_cast<double>(rng()) / 4294967296.0;
                fadeIn[f] = static_cast<float>(w);
                fadeOut[f] = static_cast<float>(1.0 - w);
            }
            // Samples as the engine decodes them, and their bytes one past an aligned start.
            std::vector<float> decoded[2];
            std::vector<std::uint8_t> raw[2];
            for (int side = 0; side < 2; ++side) {
                raw[side].assign(samples * static_cast<std::size_t>(bytes) + 1, 0);
                for (std::size_t i = 0; i < samples; ++i) {
                    std::uint8_t* at = raw[side].data() + 1 + i * static_cast<std::size_t>(bytes);
                    if (bytes == 2) {
                        const auto v =
                            static_cast<std::int16_t>(i % 3 == 0 ? (i % 2 ? 32767 : -32768) : rng() & 0xFFFF);
                        WriteInt16(at, v);
                        decoded[side].push_back(v);
                    } else {
                        const float v = floats[(i * (side == 0 ? 1 : 7) + 3 * side) % floats.size()];
                        WriteFloat32(at, v);
                        decoded[side].push_back(v);
                    }
                }
            }
            std::vector<float> blended(samples);
            CrossFade(decoded[0].data(), decoded[1].data(), fadeOut.data(), fadeIn.data(), frames, 2, blended.data());
            std::vector<std::uint8_t> expected(raw[0].size(), 0x55);
            for (std::size_t i = 0; i < samples; ++i) {
                std::uint8_t* at = expected.data() + 1 + i * static_cast<std::size_t>(bytes);
                if (bytes == 2) {
                    WriteInt16(at, RoundToInt16(blended[i]));
                } else {
                    WriteFloat32(at, blended[i]);
                }
            }
            std::vector<std::uint8_t> got(expected.size(), 0x55);
            Variant().crossFadeStereo(raw[0].data() + 1, raw[1].data() + 1, fadeOut.data(), fadeIn.data(), frames,
                                      bytes, got.data() + 1);
            ASSERT_EQ(expected, got) << bytes << " bytes, " << frames << " frames";
        }
    }
}

// The period fades' weights, bit for bit: every fade length a period or a
// shortened fade can have at the rates (1 to 2000 samples) and lengths far
// beyond, from the start or part-way in, with counts that leave every tail
// of the vector loops. The plain form against FadeInWeight itself.
TEST_P(NativeKernelVariant, FadeWeightsEqualThePlainOnesAndFadeInWeight)
{
    struct Case {
        std::int32_t first;
        std::int32_t n;
        std::int32_t count;
    };
    std::vector<Case> cases;
    for (const std::int32_t n : {1, 2, 3, 7, 8, 9, 32, 89, 160, 200, 1103, 2000, 1 << 20, 2147483647}) {
        for (const std::int32_t count : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 80}) {
            for (const std::int32_t first : {0, 1, 5, n / 2, n - 1}) {
                if (static_cast<std::int64_t>(first) + count <= n) {
                    cases.push_back({first, n, count});
                }
            }
        }
    }
    for (const Case& c : cases) {
        std::vector<float> expectedIn(static_cast<std::size_t>(c.count) + 1, 7.0f);
        std::vector<float> expectedOut(expectedIn);
        std::vector<float> gotIn(expectedIn);
        std::vector<float> gotOut(expectedIn);
        plain.fadeWeights(c.first, c.n, c.count, expectedIn.data(), expectedOut.data());
        Variant().fadeWeights(c.first, c.n, c.count, gotIn.data(), gotOut.data());
        for (std::int32_t i = 0; i < c.count; ++i) {
            const double w = FadeInWeight(c.first + i, c.n);
            ASSERT_EQ(expectedIn[static_cast<std::size_t>(i)], static_cast<float>(w)) << c.n << " at " << c.first + i;
            ASSERT_EQ(expectedOut[static_cast<std::size_t>(i)], static_cast<float>(1.0 - w))
                << c.n << " at " << c.first + i;
        }
        // Compared as bits, the float past the last included.
        ASSERT_EQ(0, std::memcmp(expectedIn.data(), gotIn.data(), expectedIn.size() * sizeof(float)))
            << "fade of " << c.n << " from " << c.first << ", " << c.count;
        ASSERT_EQ(0, std::memcmp(expectedOut.data(), gotOut.data(), expectedOut.size() * sizeof(float)))
            << "fade of " << c.n << " from " << c.first << ", " << c.count;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, NativeKernelVariant, ::testing::ValuesIn(kCpuLevels), kernel_levels::TestName);

}  // namespace
