// Set-up and rate control: the fixed configuration, advances for every mode,
// and rates outside the working range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_signals.h"
#include "time_stretcher.h"

namespace {

// Checks a new TimeStretcher's fixed set-up and how SetRate turns a rate into the advance that
// SkipBytes reports. The advance is a byte count, 240 at natural speed: a speed multiplies it, a
// stretch divides it, and the result is truncated and then rounded down to a whole 16-bit sample.
// The parameterised tests first set a different known advance, so that both a change and a refusal
// show up in SkipBytes. They also ask AcceptsRate first, whose answer must match what SetRate then
// does.
TEST(SetUp, NewInstanceIsNaturalSpeedAndUnprimed)
{
    TimeStretcher s;
    EXPECT_EQ(s.SkipBytes(), 240);
    EXPECT_FALSE(s.Primed());
    EXPECT_EQ(s.HeldBytes(), 0);

    const lentavo::WaveFormat& f = Format(s);
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 1);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    // One channel of 16 bits makes a 2-byte block, and 8000 blocks a second make 16000 bytes.
    EXPECT_EQ(f.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.cbSize, 0);
}

TEST(SetUp, WeightTablesAreMirrorImagesSummingToOne)
{
    TimeStretcher s;
    EXPECT_EQ(FadeOut(s, 0), 40.0 / 41.0);
    EXPECT_EQ(FadeOut(s, 39), 1.0 / 41.0);
    EXPECT_EQ(FadeIn(s, 0), 1.0 / 41.0);
    EXPECT_EQ(FadeIn(s, 39), 40.0 / 41.0);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(FadeOut(s, i), (40.0 - i) / 41.0) << i;
        EXPECT_EQ(FadeIn(s, i), (i + 1.0) / 41.0) << i;
        // EXPECT_EQ has no tolerance, so each pair must add up to exactly 1.0 in double; otherwise
        // a crossfade would change the level of a steady signal.
        EXPECT_EQ(FadeOut(s, i) + FadeIn(s, i), 1.0) << i;
    }
}

TEST(SetUp, ConfigureAgainRestoresNaturalSpeed)
{
    TimeStretcher s;
    s.SetRate(2.0, kRateSpeed);
    // The advance was 480 after the speed of 2.0, so 240 can only come from Configure.
    Configure(s);
    EXPECT_EQ(s.SkipBytes(), 240);
    EXPECT_FALSE(s.Primed());
}

// One row for either suite. The advance is in bytes; RejectedRate never reads it, so its rows
// carry 0.
struct RateCase {
    double value;
    std::int32_t mode;
    std::int32_t advance;
};

// GoogleTest finds this by argument lookup and uses it to print a failing row; otherwise it would
// dump the struct's raw bytes.
void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << "value " << c.value << " mode " << c.mode;
}

class Advance : public ::testing::TestWithParam<RateCase> {};

TEST_P(Advance, FollowsFromRate)
{
    const RateCase c = GetParam();
    TimeStretcher s;
    s.SetRate(3.0, kRateSpeed);  // start away from every expected value
    EXPECT_TRUE(s.AcceptsRate(c.value, c.mode));
    s.SetRate(c.value, c.mode);
    EXPECT_EQ(s.SkipBytes(), c.advance);
}

// A quotient just under 300 for speed 1.25 would be truncated to 299 and end as 298. The
// kRateNormal rows give 240 whatever the value, even NaN. The last row is the largest even advance
// that fits in 32 signed bits, 2^31 - 2.
INSTANTIATE_TEST_SUITE_P(Modes, Advance,
                         ::testing::Values(RateCase{0.5, kRateSpeed, 120}, RateCase{0.8, kRateSpeed, 192},
                                           RateCase{1.0, kRateSpeed, 240},
                                           // 240 / (1 / 1.25) must round to exactly 300 in IEEE double
                                           RateCase{1.25, kRateSpeed, 300}, RateCase{1.5, kRateSpeed, 360},
                                           RateCase{2.0, kRateSpeed, 480},
                                           // 219.6 truncates to 219, then rounds down to a whole sample
                                           RateCase{0.915, kRateSpeed, 218}, RateCase{1.1, kRateStretch, 218},
                                           RateCase{1.25, kRateStretch, 192}, RateCase{2.0, kRateStretch, 120},
                                           RateCase{1234.5, kRateNormal, 240}, RateCase{std::nan(""), kRateNormal, 240},
                                           // the ends of the working range
                                           RateCase{120.0, kRateStretch, 2}, RateCase{1.0 / 120.0, kRateStretch, 28800},
                                           RateCase{240.0 / 2147483646.0, kRateStretch, 2147483646}));

TEST(RateControl, UnknownModeChangesNothing)
{
    TimeStretcher s;
    s.SetRate(1.5, kRateSpeed);
    // The value 2.0 is fine in a known mode and would give 480, so only the mode can cause the
    // refusal.
    for (std::int32_t mode : {3, -1, 100}) {
        EXPECT_FALSE(s.AcceptsRate(2.0, mode));
        s.SetRate(2.0, mode);
        EXPECT_EQ(s.SkipBytes(), 360) << mode;
    }
}

class RejectedRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(RejectedRate, LeavesAdvanceUnchanged)
{
    const RateCase c = GetParam();
    TimeStretcher s;
    s.SetRate(1.5, kRateSpeed);
    EXPECT_FALSE(s.AcceptsRate(c.value, c.mode));
    s.SetRate(c.value, c.mode);
    EXPECT_EQ(s.SkipBytes(), 360);
    // SetStretch must refuse on its own as well, so a speed is passed as its reciprocal: 0.0
    // becomes infinity, and infinity becomes 0.
    s.SetStretch(c.mode == kRateStretch ? c.value : 1.0 / c.value);
    EXPECT_EQ(s.SkipBytes(), 360);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// A stretch of 121 gives 240 / 121 = 1.98, which truncates to 1 and rounds down to 0, an advance
// that would never move on. With kTiny the division overflows to infinity.
INSTANTIATE_TEST_SUITE_P(OutsideWorkingRange, RejectedRate,
                         ::testing::Values(RateCase{0.0, kRateSpeed, 0}, RateCase{-0.0, kRateSpeed, 0},
                                           RateCase{-1.5, kRateSpeed, 0}, RateCase{std::nan(""), kRateSpeed, 0},
                                           RateCase{kInf, kRateSpeed, 0}, RateCase{-kInf, kRateSpeed, 0},
                                           RateCase{kTiny, kRateSpeed, 0},
                                           RateCase{1.0 / 121.0, kRateSpeed, 0},           // advance below one sample
                                           RateCase{2147483648.0 / 240.0, kRateSpeed, 0},  // advance 2^31
                                           RateCase{1e300, kRateSpeed, 0}, RateCase{0.0, kRateStretch, 0},
                                           RateCase{-0.0, kRateStretch, 0}, RateCase{-2.0, kRateStretch, 0},
                                           RateCase{std::nan(""), kRateStretch, 0}, RateCase{kInf, kRateStretch, 0},
                                           RateCase{-kInf, kRateStretch, 0}, RateCase{121.0, kRateStretch, 0},
                                           RateCase{240.0 / 2147483648.0, kRateStretch, 0},
                                           RateCase{kTiny, kRateStretch, 0}, RateCase{1e-300, kRateStretch, 0}));

}  // namespace
