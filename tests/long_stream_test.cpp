// Hours of audio through one instance, and what it allocates while streaming.
#include <gtest/gtest.h>

#include "stream_model.h"
#include "test_signals.h"
#include "time_stretcher.h"
#include "allocation_counter.h"

namespace {

using testing_signals::Bytes;

TEST(LongStream, ThreeHoursAtChangingRatesKeepEveryPosition)
{
    const double kSpeeds[] = {1.0, 1.5, 0.7, 2.0, 1.25, 0.5, 3.0, 0.915};
    const Bytes speech = testing_signals::SpeechLike(1 << 19, 77);  // about 65 s, reused
    constexpr std::int64_t kTotal = 3LL * 3600 * 16000;
    constexpr std::int64_t kRateEvery = 10LL * 60 * 16000;  // ten minutes

    TimeStretcher s;
    StreamModel model;
    Bytes out(240 * (1 + 65536 / 120));
    std::int64_t pos = 0;
    std::int64_t emitted = 0;
    double expected = 0;  // the output's ideal length, stretch by stretch
    std::size_t block = 320;
    std::size_t change = 0;
    while (pos < kTotal) {
        if (pos / kRateEvery >= static_cast<std::int64_t>(change)) {
            const double speed = kSpeeds[change++ % std::size(kSpeeds)];
            s.SetRate(speed, kRateSpeed);
            model.SetRate(speed, kRateSpeed);
            ASSERT_EQ(s.SkipBytes(), model.advance);
        }
        const std::size_t offset = static_cast<std::size_t>(pos) % (speech.size() - 65536);
        const auto n =
            static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block), kTotal - pos));
        std::int32_t written = -1;
        ASSERT_EQ(s.Calc(speech.data() + offset, n, out.data(), &written), 1);
        ASSERT_EQ(written, model.Calc(n)) << "at input byte " << pos;
        ASSERT_EQ(s.Fill(), model.fill) << "at input byte " << pos;
        emitted += written;
        expected += n * 240.0 / static_cast<double>(model.advance);
        pos += n;
        block = block * 7 % 65521 + 1;  // from 2 bytes to 64 KiB, odd and even
    }
    // The output tracks the ideal length: at each rate change the frame in
    // flight (512 bytes of input) counts at the other rate, worth at most
    // 512 * 240 / 120 = 1024 bytes of output; priming adds under 480 more.
    EXPECT_NEAR(static_cast<double>(emitted), expected, 480.0 + 1024.0 * static_cast<double>(change));
}

TEST(Allocations, NoneWhileStreaming)
{
    const Bytes input = testing_signals::SpeechLike(200000, 78);
    TimeStretcher s;
    Bytes out(240 * (1 + 8192 / 120) + 240);
    std::int32_t written = 0;
    s.Calc(input.data(), 4096, out.data(), &written);  // the first block

    const long before = g_allocations.load();
    std::size_t pos = 4096;
    const double speeds[] = {1.5, 0.5, 2.5, 1.0};
    for (int i = 0; pos + 8192 < input.size(); ++i) {
        s.SetRate(speeds[i % 4], kRateSpeed);
        const std::size_t n = 1 + static_cast<std::size_t>(i) * 977 % 8192;
        s.Calc(input.data() + pos, static_cast<std::int32_t>(n), out.data(), &written);
        pos += n;
    }
    s.Flush(out.data(), &written);
    EXPECT_EQ(g_allocations.load() - before, 0);

    // The counter works: constructing a stretcher allocates its buffers.
    const long beforeConstruction = g_allocations.load();
    {
        TimeStretcher another;
    }
    EXPECT_GT(g_allocations.load() - beforeConstruction, 0);
}

}  // namespace
