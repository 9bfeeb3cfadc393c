// Flush: the end of a stream comes out, trimmed to the expected length.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;
using testing_signals::GetSample;

Bytes StretchAndFlush(TimeStretcher& s, const Bytes& input, std::size_t block)
{
    Bytes out = testing_signals::Stretch(s, input, {block});
    Bytes tail(static_cast<std::size_t>(s.FlushBytes()));
    std::int32_t written = -1;
    EXPECT_EQ(s.Flush(tail.data(), &written), 1);
    EXPECT_EQ(static_cast<std::size_t>(written), tail.size());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(Flush, NaturalSpeedGivesEveryInputSampleBack)
{
    for (std::size_t samples : {100u, 160u, 161u, 999u, 4000u}) {
        const Bytes input = testing_signals::SpeechLike(samples, 21);
        TimeStretcher s;
        const Bytes out = StretchAndFlush(s, input, 1000);
        // every sample comes out, the last ones included
        ASSERT_EQ(out.size(), input.size()) << samples;
        for (std::size_t j = 0; j < samples; ++j) {
            const std::int32_t a = GetSample(input, j);
            const std::int32_t b = GetSample(out, j);
            // equal, or a self-blended sample one step nearer zero
            EXPECT_TRUE(a == b || (std::abs(b) == std::abs(a) - 1 && j % 120 < 40)) << samples << " at " << j;
        }
    }
}

TEST(Flush, OutputLengthFollowsTheRate)
{
    const Bytes input = testing_signals::SpeechLike(8001, 22);  // 16002 bytes
    for (const auto& [speed, expected] :
         {std::pair{0.5, 32004u}, std::pair{1.5, 10668u}, std::pair{2.5, 6400u}, std::pair{0.915, 17616u}}) {
        TimeStretcher s;
        s.SetRate(speed, kRateSpeed);
        EXPECT_EQ(StretchAndFlush(s, input, 4096).size(), expected) << speed;
        EXPECT_EQ(s.FlushBytes(), 0) << speed;
    }
}

TEST(Flush, RateChangesCountEachStretchAtItsOwnRate)
{
    const Bytes input = testing_signals::SpeechLike(6000, 23);
    TimeStretcher s;
    s.SetRate(2.0, kRateSpeed);
    Bytes first(input.begin(), input.begin() + 6000);
    Bytes out = testing_signals::Stretch(s, first, {6000});
    s.SetRate(0.5, kRateSpeed);
    Bytes second(input.begin() + 6000, input.end());
    const Bytes rest = StretchAndFlush(s, second, 6000);
    EXPECT_EQ(out.size() + rest.size(), 6000u / 2 + 6000u * 2);
}

TEST(Flush, BrokenCallsReturnZero)
{
    TimeStretcher s;
    const Bytes input = testing_signals::SpeechLike(1000);
    testing_signals::Stretch(s, input, {2000});
    ASSERT_GT(s.FlushBytes(), 0);
    EXPECT_EQ(s.Flush(nullptr, nullptr), 0);
    std::int32_t written = 7;
    EXPECT_EQ(s.Flush(nullptr, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_GT(s.FlushBytes(), 0);
}

// Flush ends the stream. Continuing the old one would put the silence fed
// to bring out the tail (part written, part still inside) into the middle of
// the audio, and count the length from the wrong start.
TEST(Flush, TheNextBlockStartsANewStreamAtTheSameRate)
{
    const Bytes first = testing_signals::SpeechLike(3001, 24);
    const Bytes second = testing_signals::SpeechLike(5000, 25);
    for (double speed : {0.7, 1.5, 3.0}) {
        TimeStretcher s;
        s.SetRate(speed, kRateSpeed);
        StretchAndFlush(s, first, 1111);
        EXPECT_FALSE(s.Primed()) << speed;
        EXPECT_EQ(s.FlushBytes(), 0) << speed;
        std::int32_t written = -1;
        Bytes none(16);
        EXPECT_EQ(s.Flush(none.data(), &written), 1) << speed;
        EXPECT_EQ(written, 0) << speed;
        TimeStretcher fresh;
        fresh.SetRate(speed, kRateSpeed);
        EXPECT_EQ(StretchAndFlush(s, second, 999), StretchAndFlush(fresh, second, 999)) << speed;
    }
}

}  // namespace
