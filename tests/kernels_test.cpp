// The splice search and the cross-fade on small hand-made buffers, and
// against the reference model on random ones.
#include <gtest/gtest.h>

#include "reference_stretcher.h"
#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;
using testing_signals::GetSample;
using testing_signals::PutSample;

// Counts are in 16-bit samples at two bytes each, so 40 gives the 80-byte overlap and 256 the
// 512-byte frame that the search takes.
Bytes Constant(std::size_t samples, std::int32_t value)
{
    Bytes bytes(samples * 2);
    for (std::size_t j = 0; j < samples; ++j) {
        PutSample(bytes, j, value);
    }
    return bytes;
}

// A silent frame makes every product with the overlap zero, whatever the overlap holds, so no
// candidate can win and the search returns its fallback, offset 0.
TEST(FindSplice, SilenceGivesOffsetZero)
{
    TimeStretcher s;
    const Bytes overlap = testing_signals::SpeechLike(40);
    EXPECT_EQ(FindSplice(s, overlap, Constant(256, 0)), 0);
}

// Multiplying 1000 by negative samples makes every candidate's sum negative. A strong match of the
// wrong sign must not win, so the result is again the fallback offset 0.
TEST(FindSplice, NegativeCorrelationEverywhereGivesOffsetZero)
{
    TimeStretcher s;
    Bytes frame = Constant(256, -1000);
    PutSample(frame, 0, -32768);  // strongest anti-match at the first candidate
    EXPECT_EQ(FindSplice(s, Constant(40, 1000), frame), 0);
}

TEST(FindSplice, TieGoesToTheEarlierCandidateAsByteOffset)
{
    // The overlap's only nonzero sample is its first, so each candidate's
    // score depends on its first sample and on its own magnitude alone.
    TimeStretcher s;
    Bytes overlap = Constant(40, 0);
    PutSample(overlap, 0, 4000);
    Bytes frame = Constant(256, 0);
    PutSample(frame, 10, 4000);  // candidates 10 and 60 score the same
    PutSample(frame, 60, 4000);
    // The result counts bytes while candidates count samples: candidate 10 is byte 20, and
    // candidate 60 below is byte 120.
    EXPECT_EQ(FindSplice(s, overlap, frame), 20);

    PutSample(frame, 10, -4000);  // now the first one correlates negatively
    EXPECT_EQ(FindSplice(s, overlap, frame), 120);
}

TEST(FindSplice, ShiftsFloorNegativeSamples)
{
    // Only candidate 8 sees the frame's one nonzero sample against the
    // overlap's. (-3 >> 2) is -1, so it scores 100 / 4 and wins; a truncating
    // shift would make it 0 and the search would fall back to offset 0.
    TimeStretcher s;
    Bytes overlap = Constant(40, 0);
    // -400 is a multiple of 4, so its shift gives exactly -100 under either rounding, and only the
    // frame's -3 can change the outcome.
    PutSample(overlap, 0, -400);
    Bytes frame = Constant(256, 0);
    PutSample(frame, 8, -3);
    EXPECT_EQ(FindSplice(s, overlap, frame), 16);
}

TEST(FindSplice, MatchesReferenceOnRandomFrames)
{
    TimeStretcher s;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const Bytes overlap = testing_signals::RandomBytes(80, seed);
        const Bytes frame =
            seed % 2 ? testing_signals::RandomBytes(512, seed * 7919) : testing_signals::SpeechLike(256, seed);
        const std::int32_t got = FindSplice(s, overlap, frame);
        EXPECT_EQ(got, reference::FindSplice(overlap.data(), frame.data())) << seed;
        // Candidates lie on even samples, so offsets are multiples of 4 bytes. The last one
        // allowed, 188, is sample 94; the 40 samples compared from there end before sample 134,
        // well inside the 256-sample frame.
        EXPECT_EQ(got % 4, 0) << seed;
        EXPECT_LE(got, 188) << seed;
    }
}

// One sample blended with itself: the value on both sides, its position in the fade, which decides
// the weights, and the result.
struct FadeCase {
    std::int32_t value;
    int index;
    std::int32_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FadeCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FadeCase& c, std::ostream* os)
{
    *os << "sample " << c.value << " at " << c.index;
}

class SelfBlend : public ::testing::TestWithParam<FadeCase> {};

// Both inputs hold the same constant, so any change comes from the weights and the rounding alone.
// 11 becomes 10 and -11 becomes -10 at either end of the fade: the loss is toward zero on both
// sides, whereas flooring would never raise -11 to -10.
TEST_P(SelfBlend, MovesAtMostOneStepTowardZero)
{
    const FadeCase c = GetParam();
    TimeStretcher s;
    const Bytes overlap = Constant(40, c.value);
    Bytes segment = Constant(40, c.value);
    CrossFade(s, overlap, segment);
    EXPECT_EQ(GetSample(segment, static_cast<std::size_t>(c.index)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Samples, SelfBlend,
                         ::testing::Values(FadeCase{11, 0, 10}, FadeCase{11, 39, 10}, FadeCase{-11, 0, -10},
                                           FadeCase{-11, 39, -10}, FadeCase{100, 0, 100}, FadeCase{100, 20, 100},
                                           FadeCase{100, 39, 100}, FadeCase{32767, 0, 32767},
                                           FadeCase{32767, 39, 32767}));

TEST(CrossFade, HundredAndFullScalePassUnchangedAtEveryIndex)
{
    TimeStretcher s;
    for (std::int32_t v : {100, 32767}) {
        Bytes segment = Constant(40, v);
        CrossFade(s, Constant(40, v), segment);
        EXPECT_EQ(segment, Constant(40, v)) << v;
    }
}

TEST(CrossFade, TouchesOnlyFortySamplesAndBlendsExtremesInRange)
{
    TimeStretcher s;
    const std::int32_t pairs[][2] = {{-32768, 32767}, {32767, -32768}, {-32768, -32768}, {32767, 32767}};
    for (const auto& p : pairs) {
        const Bytes overlap = Constant(40, p[0]);
        // The 41st sample is a guard just past the fade; it must still hold its first value after
        // the call.
        Bytes segment = Constant(41, p[1]);
        Bytes expected = segment;
        reference::CrossFade(overlap.data(), expected.data());
        CrossFade(s, overlap, segment);
        EXPECT_EQ(segment, expected);
        EXPECT_EQ(GetSample(segment, 40), p[1]);
        for (int i = 0; i < 40; ++i) {
            const std::int32_t lo = std::min(p[0], p[1]);
            const std::int32_t hi = std::max(p[0], p[1]);
            // With -32768 on both sides the upper bound is -32768 as well, so not even one step
            // toward zero is allowed. With 32767 on both sides the lower bound still admits 32766.
            EXPECT_GE(GetSample(segment, i), lo - 1);
            EXPECT_LE(GetSample(segment, i), hi);
        }
    }
}

TEST(CrossFade, MatchesReferenceOnRandomSamples)
{
    TimeStretcher s;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        const Bytes overlap = testing_signals::RandomBytes(80, seed);
        // Adding 1000 keeps these seeds, 1001 to 1200, apart from the overlap's 1 to 200, so the
        // two inputs never come from the same seed.
        Bytes segment = testing_signals::RandomBytes(80, seed + 1000);
        Bytes expected = segment;
        reference::CrossFade(overlap.data(), expected.data());
        CrossFade(s, overlap, segment);
        EXPECT_EQ(segment, expected) << seed;
    }
}

}  // namespace
