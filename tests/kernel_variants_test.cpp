// Every row of the splice kernels' table against the plain variants: the
// search and the cross-fade on random and extreme inputs, and whole streams
// with the row's level forced, against the byte-at-a-time model. A level the
// machine cannot run is skipped, and says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernel_levels.h"
#include "kernels/native_kernels.h"
#include "kernels/splice_kernels.h"
#include "reference_stretcher.h"
#include "test_signals.h"
#include "time_stretcher.h"
#include "time_stretcher_hooks.h"

namespace {

using lentavo::detail::CpuLevel;
using lentavo::detail::SpliceKernels;
using testing_signals::Bytes;
using testing_signals::PutSample;

using lentavo::detail::kSpliceKernelTable;

// Sample patterns at the edges of the 16-bit range, where a vector variant
// could saturate, wrap or round differently from the plain code.
Bytes Pattern(int kind, std::size_t samples, unsigned seed)
{
    Bytes bytes(samples * 2);
    std::mt19937 rng(seed);
    for (std::size_t j = 0; j < samples; ++j) {
        std::int32_t v = 0;
        switch (kind) {
        case 0:
            v = -32768;
            break;
        case 1:
            v = 32767;
            break;
        case 2:
            v = j % 2 ? 32767 : -32768;
            break;
        case 3:
            v = 0;
            break;
        case 4:
            v = (j / 2) % 2 ? -32768 : 32767;
            break;  // even samples alternate
        case 5:
            v = static_cast<std::int32_t>(rng() % 7) - 3;
            break;  // shifts floor these to -1 and 0
        case 6:
            v = rng() % 2 ? -32768 : 32767;
            break;
        default:
            v = static_cast<std::int32_t>(rng() % 65536) - 32768;
            break;
        }
        PutSample(bytes, j, v);
    }
    return bytes;
}
constexpr int kPatterns = 8;

class KernelVariant : public ::testing::TestWithParam<CpuLevel> {
protected:
    void SetUp() override
    {
        if (kernel_levels::MachineLacks(GetParam())) {
            GTEST_SKIP() << "this CPU lacks " << lentavo::detail::CpuLevelName(GetParam());
        }
        lentavo::TimeStretcher s;
        for (std::int32_t i = 0; i < 40; ++i) {
            fadeOut_[i] = lentavo::FadeOut(s, i);
            fadeIn_[i] = lentavo::FadeIn(s, i);
        }
    }

    void ExpectSameSplice(const Bytes& overlap, const Bytes& frame, const std::string& what)
    {
        const std::int32_t expected = lentavo::detail::FindSpliceScalar(overlap.data(), frame.data());
        EXPECT_EQ(Variant().findSplice(overlap.data(), frame.data()), expected) << what;
        EXPECT_EQ(expected, reference::FindSplice(overlap.data(), frame.data())) << what;
    }

    // Both ways a caller uses the blend: into a separate buffer, and in place.
    void ExpectSameFade(const Bytes& overlap, const Bytes& segment, const std::string& what)
    {
        Bytes expected = segment;
        reference::CrossFade(overlap.data(), expected.data());
        Bytes plain = segment;
        lentavo::detail::CrossFadeScalar(overlap.data(), segment.data(), fadeOut_, fadeIn_, plain.data());
        EXPECT_EQ(plain, expected) << what;

        Bytes apart(segment.size(), 0xA5);
        Variant().crossFade(overlap.data(), segment.data(), fadeOut_, fadeIn_, apart.data());
        EXPECT_EQ(Bytes(apart.begin(), apart.begin() + 80), Bytes(expected.begin(), expected.begin() + 80)) << what;
        EXPECT_EQ(apart[80], 0xA5) << what << ": wrote past the 40 samples";
        Bytes inPlace = segment;
        Variant().crossFade(overlap.data(), inPlace.data(), fadeOut_, fadeIn_, inPlace.data());
        EXPECT_EQ(inPlace, expected) << what;
    }

    // The row under test.
    static const SpliceKernels& Variant() { return kSpliceKernelTable.At(GetParam()); }

    double fadeOut_[40] = {};
    double fadeIn_[40] = {};
};

TEST_P(KernelVariant, SearchMatchesThePlainCodeOnExtremeInputs)
{
    for (int a = 0; a < kPatterns; ++a) {
        for (int b = 0; b < kPatterns; ++b) {
            ExpectSameSplice(Pattern(a, 40, 1), Pattern(b, 256, 2),
                             "overlap pattern " + std::to_string(a) + ", frame pattern " + std::to_string(b));
        }
    }
}

TEST_P(KernelVariant, SearchMatchesThePlainCodeOnRandomAndSpeechFrames)
{
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        const Bytes overlap = seed % 3 ? testing_signals::SpeechLike(40, seed) : testing_signals::RandomBytes(80, seed);
        const Bytes frame =
            seed % 2 ? testing_signals::SpeechLike(256, seed * 31) : testing_signals::RandomBytes(512, seed * 7919);
        ExpectSameSplice(overlap, frame, "seed " + std::to_string(seed));
    }
}

TEST_P(KernelVariant, SearchBreaksTiesAndRejectsLowScoresLikeThePlainCode)
{
    // One nonzero overlap sample makes each candidate's score depend on one
    // frame sample and its own norm: equal scores at chosen candidates, and
    // scores just under and just over 1.
    std::mt19937 rng(5);
    for (int round = 0; round < 500; ++round) {
        Bytes overlap(80, 0);
        PutSample(overlap, 2 * (rng() % 20), static_cast<std::int32_t>(rng() % 8000) - 4000);
        Bytes frame(512, 0);
        const std::int32_t v = static_cast<std::int32_t>(rng() % 400) + 1;
        for (int k = 0; k < 3; ++k) {
            PutSample(frame, 2 * (rng() % 66), round % 2 ? v : -v);
        }
        ExpectSameSplice(overlap, frame, "round " + std::to_string(round));
    }
}

TEST_P(KernelVariant, CrossFadeMatchesThePlainCodeOnExtremeAndRandomInputs)
{
    for (int a = 0; a < kPatterns; ++a) {
        for (int b = 0; b < kPatterns; ++b) {
            ExpectSameFade(Pattern(a, 40, 3), Pattern(b, 41, 4),
                           "overlap pattern " + std::to_string(a) + ", segment pattern " + std::to_string(b));
        }
    }
    for (unsigned seed = 1; seed <= 500; ++seed) {
        ExpectSameFade(testing_signals::RandomBytes(80, seed), testing_signals::RandomBytes(82, seed + 9000),
                       "seed " + std::to_string(seed));
    }
}

// A seamless splice blends samples with themselves, and the variants take a
// shorter path when the two inputs are equal; a segment that differs from
// the overlap in one byte only must take the full one.
TEST_P(KernelVariant, CrossFadeOfEqualAndNearlyEqualSamplesMatchesThePlainCode)
{
    std::mt19937 rng(77);
    for (unsigned seed = 1; seed <= 500; ++seed) {
        const Bytes overlap =
            seed % 2 ? testing_signals::RandomBytes(80, seed) : Pattern(static_cast<int>(seed % kPatterns), 40, seed);
        Bytes segment = overlap;
        segment.resize(82, 0x5A);
        ExpectSameFade(overlap, segment, "equal, seed " + std::to_string(seed));
        segment[rng() % 80] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        ExpectSameFade(overlap, segment, "one byte apart, seed " + std::to_string(seed));
    }
}

// A sequence that continues the input blends its first 40 samples with
// themselves, and the variants compute only the positions where that can
// change a sample. Every 16-bit value at every one of the 40 positions, in
// one run of sequences and one sequence a call, against the full cross-fade.
TEST_P(KernelVariant, SeamlessSequencesMatchTheFullCrossFadeForEveryValueAtEveryPosition)
{
    constexpr std::size_t kSequenceBytes = 240;
    constexpr std::size_t kCount = 65536;
    Bytes input((kCount + 1) * kSequenceBytes);
    std::mt19937 rng(5);
    for (std::size_t k = 0; k <= kCount; ++k) {
        for (std::size_t i = 0; i < 120; ++i) {
            const std::int32_t v = i < 40 ? static_cast<std::int32_t>((k + i * 2731) % 65536) - 32768
                                          : static_cast<std::int32_t>(rng() % 65536) - 32768;
            PutSample(input, k * 120 + i, v);
        }
    }
    Bytes expected(kCount * kSequenceBytes);
    for (std::size_t k = 0; k < kCount; ++k) {
        const std::uint8_t* in = input.data() + k * kSequenceBytes;
        std::uint8_t* out = expected.data() + k * kSequenceBytes;
        std::copy(in, in + kSequenceBytes, out);
        lentavo::detail::CrossFadeScalar(in, in, fadeOut_, fadeIn_, out);
    }

    Bytes run(expected.size() + 1, 0xA5);
    Variant().seamless(input.data(), static_cast<std::int32_t>(kCount), run.data());
    EXPECT_EQ(run.back(), 0xA5) << "wrote past the sequences";
    run.pop_back();
    EXPECT_TRUE(run == expected) << "one run of sequences";

    Bytes single(expected.size(), 0);
    for (std::size_t k = 0; k < kCount; k += 97) {
        Variant().seamless(input.data() + k * kSequenceBytes, 1, single.data() + k * kSequenceBytes);
        ASSERT_TRUE(std::equal(single.begin() + static_cast<std::ptrdiff_t>(k * kSequenceBytes),
                               single.begin() + static_cast<std::ptrdiff_t>((k + 1) * kSequenceBytes),
                               expected.begin() + static_cast<std::ptrdiff_t>(k * kSequenceBytes)))
            << "sequence " << k << " alone";
    }
}

// Whole streams with the variant forced: rates, block sizes from 1 byte to a
// few kilobytes, frames inside blocks and across them.
TEST_P(KernelVariant, ForcedStreamsMatchTheByteAtATimeModel)
{
    const CpuLevel before = lentavo::detail::ActiveCpuLevel();
    ASSERT_EQ(lentavo::detail::ForceCpuLevel(GetParam()), GetParam());
    EXPECT_EQ(&lentavo::detail::ActiveSpliceKernels(), &Variant());

    const double speeds[] = {0.5, 0.7, 1.0, 1.5, 2.0, 3.0, 0.915, 2.5};
    std::mt19937 rng(1312);
    for (unsigned stream = 0; stream < 24; ++stream) {
        const Bytes input = stream % 4 == 3 ? Pattern(static_cast<int>(stream % kPatterns), 20000, stream)
                            : stream % 2    ? testing_signals::RandomBytes(40000, stream)
                                            : testing_signals::SpeechLike(20000, stream);
        lentavo::TimeStretcher s;
        reference::Stretcher model;
        s.SetRate(speeds[stream % std::size(speeds)], lentavo::kRateSpeed);
        model.SetAdvance(s.SkipBytes());
        std::size_t pos = 0;
        while (pos < input.size()) {
            if (rng() % 8 == 0) {
                s.SetRate(speeds[rng() % std::size(speeds)], lentavo::kRateSpeed);
                model.SetAdvance(s.SkipBytes());
            }
            const std::size_t limit = rng() % 3 == 0 ? 5000 : 400;
            const std::size_t n = std::min<std::size_t>(1 + rng() % limit, input.size() - pos);
            Bytes out(static_cast<std::size_t>(s.OutputBytesFor(static_cast<std::int32_t>(n))));
            std::int32_t written = -1;
            ASSERT_EQ(s.Calc(input.data() + pos, static_cast<std::int32_t>(n), out.data(), &written), 1);
            out.resize(static_cast<std::size_t>(written));
            ASSERT_EQ(out, model.Calc(input.data() + pos, static_cast<std::int64_t>(n)))
                << "stream " << stream << " at " << pos;
            pos += n;
        }
    }
    lentavo::detail::ForceCpuLevel(before);
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, KernelVariant, ::testing::ValuesIn(lentavo::detail::kCpuLevels),
                         kernel_levels::TestName);

// Where the build has vector code, each level runs the best variants it can:
// SSE2 machines the native SSE2 kernels (the classic engine has none of its
// own for SSE2), SSE4.1 machines the same and the classic SSE4.1 ones.
TEST(KernelChoice, EachRowHoldsTheBestVariantsOfItsLevel)
{
    using lentavo::detail::kNativeKernelTable;
    EXPECT_EQ(kSpliceKernelTable.At(CpuLevel::kScalar).findSplice, lentavo::detail::FindSpliceScalar);
    EXPECT_EQ(kSpliceKernelTable.At(CpuLevel::kSse2).findSplice, lentavo::detail::FindSpliceScalar);
    EXPECT_EQ(kNativeKernelTable.At(CpuLevel::kScalar).crossCorrelate, lentavo::detail::CrossCorrelateScalar);
#if defined(LENTAVO_SSE2_KERNELS)
    EXPECT_EQ(kNativeKernelTable.At(CpuLevel::kSse2).crossCorrelate, lentavo::detail::CrossCorrelateSse2);
    EXPECT_EQ(kNativeKernelTable.At(CpuLevel::kSse41).crossCorrelate, lentavo::detail::CrossCorrelateSse2);
#endif
#if defined(LENTAVO_X86_KERNELS)
    EXPECT_EQ(kSpliceKernelTable.At(CpuLevel::kSse41).findSplice, lentavo::detail::FindSpliceSse41);
    EXPECT_EQ(kSpliceKernelTable.At(CpuLevel::kAvx2).findSplice, lentavo::detail::FindSpliceAvx2);
#endif
#if defined(LENTAVO_NATIVE_AVX2_KERNELS)
    EXPECT_EQ(kNativeKernelTable.At(CpuLevel::kAvx2).crossCorrelate, lentavo::detail::CrossCorrelateAvx2);
#endif
}

// Both engines take the row of the same level.
TEST(KernelChoice, ForcingALevelChoosesItsRowInBothTables)
{
    const CpuLevel before = lentavo::detail::ActiveCpuLevel();
    for (const CpuLevel level : lentavo::detail::kCpuLevels) {
        if (kernel_levels::MachineLacks(level)) {
            continue;
        }
        ASSERT_EQ(lentavo::detail::ForceCpuLevel(level), level);
        EXPECT_EQ(&lentavo::detail::ActiveSpliceKernels(), &kSpliceKernelTable.At(level))
            << lentavo::detail::CpuLevelName(level);
        EXPECT_EQ(&lentavo::detail::ActiveNativeKernels(), &lentavo::detail::kNativeKernelTable.At(level))
            << lentavo::detail::CpuLevelName(level);
    }
    lentavo::detail::ForceCpuLevel(before);
}

TEST(KernelChoice, ForcingNeverGoesAboveTheMachine)
{
    const CpuLevel before = lentavo::detail::ActiveCpuLevel();
    EXPECT_EQ(lentavo::detail::ForceCpuLevel(CpuLevel::kAvx2), lentavo::detail::DetectedCpuLevel());
    EXPECT_EQ(lentavo::detail::ForceCpuLevel(CpuLevel::kScalar), CpuLevel::kScalar);
    lentavo::detail::ForceCpuLevel(before);
}

#if defined(__x86_64__) || defined(__i386__)
// Every x86 build needs SSE2, so every machine that runs it has it.
TEST(KernelChoice, EveryX86MachineHasSse2)
{
    EXPECT_GE(static_cast<int>(lentavo::detail::DetectedCpuLevel()), static_cast<int>(CpuLevel::kSse2));
}
#endif

// The names LENTAVO_KERNELS takes.
TEST(KernelChoice, LevelNamesRoundTripAndUnknownNamesAreRefused)
{
    const struct {
        const char* name;
        CpuLevel level;
    } names[] = {{"scalar", CpuLevel::kScalar},
                 {"sse2", CpuLevel::kSse2},
                 {"sse4.1", CpuLevel::kSse41},
                 {"avx2", CpuLevel::kAvx2}};
    static_assert(std::size(names) == std::size(lentavo::detail::kCpuLevels), "every level named");
    for (const auto& n : names) {
        EXPECT_STREQ(lentavo::detail::CpuLevelName(n.level), n.name);
        CpuLevel parsed = n.level == CpuLevel::kAvx2 ? CpuLevel::kScalar : CpuLevel::kAvx2;
        ASSERT_TRUE(lentavo::detail::ParseCpuLevel(n.name, &parsed)) << n.name;
        EXPECT_EQ(parsed, n.level);
    }
    CpuLevel untouched = CpuLevel::kSse41;
    EXPECT_FALSE(lentavo::detail::ParseCpuLevel("avx512", &untouched));
    EXPECT_FALSE(lentavo::detail::ParseCpuLevel("sse4", &untouched));
    EXPECT_FALSE(lentavo::detail::ParseCpuLevel("", &untouched));
    EXPECT_FALSE(lentavo::detail::ParseCpuLevel(nullptr, &untouched));
    EXPECT_EQ(untouched, CpuLevel::kSse41);
}

// The test runs below also run with LENTAVO_KERNELS set (tests/CMakeLists.txt).
TEST(KernelChoice, EnvironmentLowersTheDetectedLevel)
{
    CpuLevel requested = CpuLevel::kAvx2;
    const bool set = lentavo::detail::ParseCpuLevel(std::getenv("LENTAVO_KERNELS"), &requested);
    const CpuLevel detected = lentavo::detail::DetectedCpuLevel();
    const CpuLevel expected = set && static_cast<int>(requested) < static_cast<int>(detected) ? requested : detected;
    EXPECT_EQ(lentavo::detail::ActiveCpuLevel(), expected);
    EXPECT_EQ(&lentavo::detail::ActiveSpliceKernels(), &kSpliceKernelTable.At(expected));
    EXPECT_EQ(&lentavo::detail::ActiveNativeKernels(), &lentavo::detail::kNativeKernelTable.At(expected));
}

}  // namespace
