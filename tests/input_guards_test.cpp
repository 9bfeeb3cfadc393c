// What the stretcher does with input outside the plain contract: a short
// start, broken calls, and blocks and advances near the 32-bit limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;
using testing_signals::Stretch;

class ShortStart : public ::testing::TestWithParam<std::vector<std::size_t>> {};

TEST_P(ShortStart, IsHeldBackUntilOneBodyHasArrived)
{
    const std::vector<std::size_t> sizes = GetParam();
    for (double speed : {0.5, 1.0, 1.5, 2.5}) {
        const Bytes input = testing_signals::SpeechLike(5000, 3);
        TimeStretcher s;
        s.SetRate(speed, kRateSpeed);

        Bytes output;
        std::size_t pos = 0;
        for (std::size_t n : sizes) {
            Bytes out(static_cast<std::size_t>(s.OutputBytesFor(static_cast<std::int32_t>(n))));
            std::int32_t written = -1;
            EXPECT_EQ(s.Calc(input.data() + pos, static_cast<std::int32_t>(n), out.data(), &written), 1);
            pos += n;
            if (pos < 320) {
                EXPECT_EQ(written, 0);
                EXPECT_FALSE(s.Primed());
                EXPECT_EQ(s.HeldBytes(), static_cast<std::int32_t>(pos));
            } else {
                EXPECT_TRUE(s.Primed());
                EXPECT_EQ(s.HeldBytes(), 0);
            }
            output.insert(output.end(), out.begin(), out.begin() + written);
        }
        Bytes rest(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end());
        const Bytes tail = Stretch(s, rest, {rest.size()});
        output.insert(output.end(), tail.begin(), tail.end());

        // The same stream as if everything up to the priming call had come at once.
        TimeStretcher whole;
        whole.SetRate(speed, kRateSpeed);
        const Bytes expected = Stretch(whole, input, {pos, rest.size()});
        EXPECT_EQ(output, expected) << speed;
    }
}

INSTANTIATE_TEST_SUITE_P(Divisions, ShortStart,
                         ::testing::Values(std::vector<std::size_t>{100, 100, 100, 5000},
                                           std::vector<std::size_t>{319, 1}, std::vector<std::size_t>{0, 1, 0, 318, 2},
                                           std::vector<std::size_t>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 300},
                                           std::vector<std::size_t>{250, 71}, std::vector<std::size_t>{7, 700}));

TEST(ShortStart, TinyBlocksPrimeWithExactlyOneBody)
{
    // Two-byte blocks prime with a joined first input of exactly 320 bytes.
    // Up to an advance of 320 that is the stream of one large block; above
    // it the first frame starts at the next block's first byte, as after any
    // first block shorter than the advance.
    const Bytes input = testing_signals::SpeechLike(6000, 5);
    for (double speed : {1.0, 1.25, 1.5, 2.0}) {
        TimeStretcher tiny;
        tiny.SetRate(speed, kRateSpeed);
        const Bytes got = Stretch(tiny, input, {2});
        TimeStretcher primedWith320;
        primedWith320.SetRate(speed, kRateSpeed);
        EXPECT_EQ(got, Stretch(primedWith320, input, {320, input.size()})) << speed;
        if (speed * 240 <= 320) {
            EXPECT_EQ(got, testing_signals::StretchWhole(speed, kRateSpeed, input)) << speed;
        }
    }
}

// Input dropped at a block's end (an advance above 512, or a first block
// shorter than the advance) can be an odd number of bytes when blocks have
// odd lengths; frames must still start on whole samples. Samples of at most
// 100 in magnitude make a misread visible: a frame shifted by one byte reads
// the low byte as the high one.
TEST(OddBlocks, DroppedInputKeepsFramesOnWholeSamples)
{
    Bytes input(400000);
    std::mt19937 rng(99);
    for (std::size_t j = 0; j < input.size() / 2; ++j) {
        testing_signals::PutSample(input, j, static_cast<std::int32_t>(rng() % 201) - 100);
    }
    const struct {
        double speed;
        std::vector<std::size_t> blocks;
    } cases[] = {{3.0, {1111}}, {2.5, {777, 1001}}, {1.5, {333, 1001}}, {4.0, {321, 3}}, {2.2, {1025}}};
    for (const auto& c : cases) {
        TimeStretcher s;
        s.SetRate(c.speed, kRateSpeed);
        const Bytes out = Stretch(s, input, c.blocks);
        ASSERT_GT(out.size(), 10000u);
        std::size_t misread = 0;
        for (std::size_t j = 0; j < out.size() / 2; ++j) {
            misread += std::abs(testing_signals::GetSample(out, j)) > 100;
        }
        EXPECT_EQ(misread, 0u) << "speed " << c.speed << " first block " << c.blocks[0];
    }
}

// A broken call returns 0, writes 0 to *pDstBytes where it can, and leaves
// the stream as it was: the calls after it give the unbroken stream.
TEST(BrokenCalls, ReturnZeroAndChangeNothing)
{
    const Bytes input = testing_signals::SpeechLike(4000, 9);
    const Bytes expected = testing_signals::StretchWhole(1.5, kRateSpeed, input);
    Bytes sink(4096);
    std::int32_t written = 0;

    for (int primedFirst : {0, 1}) {
        TimeStretcher s;
        s.SetRate(1.5, kRateSpeed);
        Bytes output;
        std::size_t pos = 0;
        if (primedFirst) {
            output = Stretch(s, Bytes(input.begin(), input.begin() + 1000), {1000});
            pos = 1000;
        } else {
            // A held-back start must survive the broken calls too.
            EXPECT_EQ(s.Calc(input.data(), 100, nullptr, &written), 1);
            pos = 100;
        }
        const std::uint8_t* next = input.data() + pos;

        EXPECT_EQ(s.Calc(next, 1000, sink.data(), nullptr), 0);
        written = 1234;
        EXPECT_EQ(s.Calc(next, -1, sink.data(), &written), 0);
        EXPECT_EQ(written, 0);
        written = 1234;
        EXPECT_EQ(s.Calc(nullptr, 1000, sink.data(), &written), 0);
        EXPECT_EQ(written, 0);
        written = 1234;
        EXPECT_EQ(s.Calc(next, 1000, nullptr, &written), 0);
        EXPECT_EQ(written, 0);

        const Bytes rest(input.begin() + static_cast<std::ptrdiff_t>(pos), input.end());
        const Bytes tail = Stretch(s, rest, {rest.size()});
        output.insert(output.end(), tail.begin(), tail.end());
        EXPECT_EQ(output, expected) << primedFirst;
    }
}

TEST(BrokenCalls, NullBuffersAreFineWhereNothingIsReadOrWritten)
{
    TimeStretcher s;
    std::int32_t written = 1234;
    EXPECT_EQ(s.Calc(nullptr, 0, nullptr, &written), 1);  // nothing to read or write
    EXPECT_EQ(written, 0);
    const Bytes input = testing_signals::SpeechLike(400);
    EXPECT_EQ(s.Calc(input.data(), 200, nullptr, &written), 1);  // held back: nothing written
    Bytes out(240);
    EXPECT_EQ(s.Calc(input.data() + 200, 200, out.data(), &written), 1);
    EXPECT_EQ(written, 240);
    EXPECT_EQ(s.Calc(input.data(), 100, nullptr, &written), 1);  // completes no frame
    EXPECT_EQ(written, 0);
}

// Blocks near 2^31 bytes. The buffers come from calloc, so the untouched
// pages are never made resident.
struct HugeBlock {
    static constexpr std::int32_t kBytes = 2147483647;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> data{
        static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(kBytes), 1)), &std::free};
};

TEST(LargeBlocks, PositionsPastTwoToTheThirtyOneStayExact)
{
    HugeBlock block;
    ASSERT_NE(block.data, nullptr);
    // A 300-byte held-back start plus 2^31 - 1 bytes at advance 2^30: frames
    // at 2^30 and 2^31 (the second does not fit), and the position after the
    // first frame lies beyond 2^31.
    TimeStretcher s;
    s.SetRate(240.0 / 1073741824.0, kRateStretch);
    ASSERT_EQ(s.SkipBytes(), 1073741824);
    const Bytes start = testing_signals::SpeechLike(150);
    std::int32_t written = -1;
    ASSERT_EQ(s.Calc(start.data(), 300, nullptr, &written), 1);
    Bytes out(1024);
    EXPECT_EQ(s.OutputBytesFor(HugeBlock::kBytes), 480);
    ASSERT_EQ(s.Calc(block.data.get(), HugeBlock::kBytes, out.data(), &written), 1);
    EXPECT_EQ(written, 480);
    EXPECT_TRUE(std::equal(start.begin(), start.begin() + 240, out.begin()));
    // The frame at 2^31 of the joined input holds its last 299 bytes.
    EXPECT_EQ(s.Fill(), 299);

    // The largest advance: the pending frame completes 213 bytes in, and the
    // next one starts 2^31 - 301 bytes in, gathering the last 300.
    s.SetRate(240.0 / 2147483646.0, kRateStretch);
    ASSERT_EQ(s.SkipBytes(), 2147483646);
    ASSERT_EQ(s.Calc(block.data.get(), HugeBlock::kBytes, out.data(), &written), 1);
    EXPECT_EQ(written, 240);
    EXPECT_EQ(s.Fill(), 300);
}

TEST(LargeBlocks, OutputTooLongToReportIsRefused)
{
    HugeBlock block;
    ASSERT_NE(block.data, nullptr);
    TimeStretcher s;
    s.SetRate(120.0, kRateStretch);  // advance 2: 120 times the input comes out
    const Bytes start = testing_signals::SpeechLike(400);
    Bytes out(static_cast<std::size_t>(s.OutputBytesFor(800)));
    std::int32_t written = -1;
    ASSERT_EQ(s.Calc(start.data(), 800, out.data(), &written), 1);
    const std::int32_t fill = s.Fill();

    EXPECT_GT(s.OutputBytesFor(HugeBlock::kBytes), 2147483647);
    written = 1234;
    EXPECT_EQ(s.Calc(block.data.get(), HugeBlock::kBytes, out.data(), &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(s.Fill(), fill);
}

}  // namespace
