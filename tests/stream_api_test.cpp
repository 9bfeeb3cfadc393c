// The stream-handle C API, linked as a host links it.
#include <gtest/gtest.h>

#include "lentavo.h"
#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;

struct Handle {
    lentavo_stream* s = lentavo_stream_create();
    ~Handle() { lentavo_stream_destroy(s); }
};

Bytes Process(lentavo_stream* s, const Bytes& input, std::size_t block)
{
    Bytes all;
    for (std::size_t pos = 0; pos < input.size(); pos += block) {
        const auto n = static_cast<std::int32_t>(std::min(block, input.size() - pos));
        Bytes out(static_cast<std::size_t>(lentavo_stream_max_output(s, n)));
        std::int32_t written = -1;
        EXPECT_EQ(lentavo_stream_process(s, input.data() + pos, n, out.data(), static_cast<std::int32_t>(out.size()),
                                         &written),
                  1);
        EXPECT_EQ(static_cast<std::size_t>(written), out.size());
        all.insert(all.end(), out.begin(), out.begin() + written);
    }
    return all;
}

TEST(StreamApi, HandlesAreIndependentStreamsLikeTheClass)
{
    const Bytes input = testing_signals::SpeechLike(20000, 51);
    Handle a;
    Handle b;
    ASSERT_NE(a.s, nullptr);
    EXPECT_EQ(lentavo_stream_set_rate(a.s, 1.5, RATE_SPEED), 1);
    EXPECT_EQ(lentavo_stream_set_rate(b.s, 0.7, RATE_SPEED), 1);
    // Interleaved use of the two handles.
    Bytes outA;
    Bytes outB;
    for (std::size_t pos = 0; pos < input.size(); pos += 5000) {
        const Bytes block(input.begin() + static_cast<std::ptrdiff_t>(pos),
                          input.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 5000, input.size())));
        const Bytes x = Process(a.s, block, block.size());
        const Bytes y = Process(b.s, block, block.size());
        outA.insert(outA.end(), x.begin(), x.end());
        outB.insert(outB.end(), y.begin(), y.end());
    }
    TimeStretcher classA;
    TimeStretcher classB;
    classA.SetRate(1.5, kRateSpeed);
    classB.SetRate(0.7, kRateSpeed);
    EXPECT_EQ(outA, testing_signals::Stretch(classA, input, {5000}));
    EXPECT_EQ(outB, testing_signals::Stretch(classB, input, {5000}));
}

TEST(StreamApi, RejectedRatesSayNoAndChangeNothing)
{
    Handle h;
    ASSERT_EQ(lentavo_stream_set_rate(h.s, 2.0, RATE_SPEED), 1);
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 0.0, RATE_SPEED), 0);
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 200.0, RATE_STRETCH), 0);
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 1.0, 9), 0);
    EXPECT_EQ(lentavo_stream_set_rate(h.s, 7.0, RATE_NORMAL), 1);
    EXPECT_EQ(lentavo_stream_set_rate(nullptr, 1.0, RATE_SPEED), 0);
    const Bytes input = testing_signals::SpeechLike(4000, 52);
    EXPECT_EQ(Process(h.s, input, input.size()), testing_signals::StretchWhole(1.0, kRateNormal, input));
}

TEST(StreamApi, TooSmallOutputIsRefusedWithoutConsumingInput)
{
    const Bytes input = testing_signals::SpeechLike(4000, 53);
    Handle h;
    lentavo_stream_set_rate(h.s, 1.5, RATE_SPEED);
    const std::int64_t room = lentavo_stream_max_output(h.s, 3000);
    ASSERT_EQ(room, 240 * (1 + 6));  // frames at 360, 720, ..., 2160 + 512 <= 3000
    Bytes out(static_cast<std::size_t>(room));
    std::int32_t written = 0;
    EXPECT_EQ(lentavo_stream_process(h.s, input.data(), 3000, out.data(), static_cast<std::int32_t>(room - 1), &written),
              0);
    EXPECT_EQ(written, room);
    EXPECT_EQ(lentavo_stream_latency(h.s), 0);
    EXPECT_EQ(Process(h.s, input, 3000), testing_signals::StretchWhole(1.5, kRateSpeed, input));
}

TEST(StreamApi, LatencyIsTheInputHeldInside)
{
    Handle h;
    const Bytes input = testing_signals::SpeechLike(1000, 54);
    std::int32_t written = 0;
    Bytes out(4096);
    lentavo_stream_process(h.s, input.data(), 100, out.data(), 4096, &written);
    EXPECT_EQ(lentavo_stream_latency(h.s), 100);  // held back before priming
    lentavo_stream_process(h.s, input.data() + 100, 500, out.data(), 4096, &written);
    EXPECT_EQ(lentavo_stream_latency(h.s), 360);  // the frame from 240 to 600
    EXPECT_EQ(lentavo_stream_latency(nullptr), -1);
}

TEST(StreamApi, ResetStartsAFreshStreamAtTheSameRate)
{
    const Bytes input = testing_signals::SpeechLike(6000, 55);
    Handle h;
    lentavo_stream_set_rate(h.s, 2.0, RATE_SPEED);
    Process(h.s, input, 777);
    lentavo_stream_reset(h.s);
    EXPECT_EQ(lentavo_stream_latency(h.s), 0);
    EXPECT_EQ(Process(h.s, input, input.size()), testing_signals::StretchWhole(2.0, kRateSpeed, input));
}

TEST(StreamApi, FlushBringsOutTheTailTrimmedToTheExpectedLength)
{
    const Bytes input = testing_signals::SpeechLike(5001, 56);
    Handle h;
    lentavo_stream_set_rate(h.s, 1.5, RATE_SPEED);
    const Bytes body = Process(h.s, input, 4096);
    std::int32_t needed = 0;
    Bytes tail(4096);
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), 0, &needed), 0);
    ASSERT_GT(needed, 0);
    std::int32_t written = 0;
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), needed, &written), 1);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(body.size() + static_cast<std::size_t>(written), (input.size() * 240 / 360) & ~std::size_t{1});
    EXPECT_EQ(lentavo_stream_flush(h.s, tail.data(), 4096, &written), 1);  // nothing more to flush
    EXPECT_EQ(written, 0);
}

}  // namespace
