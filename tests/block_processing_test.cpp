// Block processing: priming, frame gathering across blocks, continuation and
// search, output lengths, and agreement with the byte-at-a-time model.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reference_stretcher.h"
#include "test_signals.h"
#include "time_stretcher.h"

namespace {

using testing_signals::Bytes;
using testing_signals::GetSample;
using testing_signals::Stretch;

struct CallResult {
    std::int32_t result;
    Bytes output;
};

CallResult Call(TimeStretcher& s, const Bytes& block)
{
    Bytes out(static_cast<std::size_t>(s.OutputBytesFor(static_cast<std::int32_t>(block.size()))) + 16);
    std::int32_t written = -1;
    const std::int32_t result = s.Calc(block.data(), static_cast<std::int32_t>(block.size()), out.data(), &written);
    out.resize(static_cast<std::size_t>(written));
    return {result, out};
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(BlockProcessing, NaturalSpeedGivesTheInputBackButForSelfBlendedSamples)
{
    const Bytes input = testing_signals::SpeechLike(4000);
    TimeStretcher s;
    const CallResult r = Call(s, input);
    EXPECT_EQ(r.result, 1);
    ASSERT_EQ(r.output.size(), 7680u);  // priming plus 31 frames
    EXPECT_EQ(s.Offset(), 0);
    EXPECT_EQ(Slice(r.output, 0, 240), Slice(input, 0, 240));
    int moved = 0;
    for (std::size_t j = 0; j < r.output.size() / 2; ++j) {
        const std::int32_t in = GetSample(input, j);
        const std::int32_t out = GetSample(r.output, j);
        if (out != in) {
            ++moved;
            // Only the first 40 samples of a sequence after the first are
            // blended, and only with themselves: one step toward zero at most.
            EXPECT_GE(j, 120u);
            EXPECT_LT(j % 120, 40u) << j;
            EXPECT_EQ(std::abs(out), std::abs(in) - 1) << j;
            EXPECT_EQ(out < 0, in < 0) << j;
        }
    }
    EXPECT_GT(moved, 0);
}

TEST(BlockProcessing, SpeedOneAndAHalfInTwoBlocks)
{
    const Bytes input = testing_signals::SpeechLike(1600);
    TimeStretcher s;
    s.SetRate(1.5, kRateSpeed);
    reference::Stretcher model;
    model.SetAdvance(360);

    const CallResult first = Call(s, Slice(input, 0, 1600));
    EXPECT_EQ(first.output.size(), 960u);
    EXPECT_EQ(s.Fill(), 160);
    EXPECT_EQ(first.output, model.Calc(input.data(), 1600));
    EXPECT_EQ(Slice(first.output, 0, 240), Slice(input, 0, 240));

    const CallResult second = Call(s, Slice(input, 1600, 1600));
    EXPECT_EQ(second.output.size(), 960u);
    EXPECT_EQ(s.Fill(), 320);
    EXPECT_EQ(second.output, model.Calc(input.data() + 1600, 1600));
}

TEST(BlockProcessing, HalfSpeedSplicesByContinuationThenSearches)
{
    // On silence a search always answers 0, so any other offset shows that
    // the continuation stood without one.
    TimeStretcher s;
    s.SetRate(0.5, kRateSpeed);
    EXPECT_EQ(Call(s, Bytes(632)).output.size(), 480u);  // first frame: bytes 120 to 631
    EXPECT_EQ(s.Offset(), 120);
    EXPECT_EQ(Call(s, Bytes(120)).output.size(), 240u);  // continuation 240 is out of the window
    EXPECT_EQ(s.Offset(), 0);
}

TEST(BlockProcessing, OffsetAtTheWindowsEdgeStandsWithoutSearch)
{
    // Advance 192 moves the continuation up by 48 a frame, to exactly 192,
    // which stands; the step after it leaves the window and is searched.
    TimeStretcher s;
    s.SetRate(0.8, kRateSpeed);
    Call(s, Bytes(320));
    Call(s, Bytes(384));
    EXPECT_EQ(s.Offset(), 48);
    for (std::int32_t expected : {96, 144, 192, 0}) {
        EXPECT_EQ(Call(s, Bytes(192)).output.size(), 240u);
        EXPECT_EQ(s.Offset(), expected);
    }
}

TEST(BlockProcessing, FirstBlockOfExactlyOneBody)
{
    const Bytes input = testing_signals::SpeechLike(160);
    for (const auto& [speed, fill] : {std::pair{1.0, 80}, std::pair{4.0 / 3.0, 0}, std::pair{1.5, 0}}) {
        TimeStretcher s;
        s.SetRate(speed, kRateSpeed);
        const CallResult r = Call(s, input);
        EXPECT_EQ(r.output, Slice(input, 0, 240)) << speed;
        EXPECT_EQ(s.Fill(), fill) << speed;
        EXPECT_TRUE(s.Primed());
    }
    // At advance 360 the first frame would start 40 bytes past the end; it
    // starts at the next block's first byte instead, so 512 bytes complete it.
    TimeStretcher s;
    s.SetRate(1.5, kRateSpeed);
    Call(s, input);
    EXPECT_EQ(Call(s, Bytes(512)).output.size(), 240u);
}

TEST(BlockProcessing, AdvanceAboveFrameSkipsInputBetweenFrames)
{
    // Advance 600: frames at 600 and 1200 of the block; bytes 1112 to 1199
    // (and 320 to 599 after priming) never reach the output.
    Bytes input = testing_signals::SpeechLike(1000);
    TimeStretcher plain;
    plain.SetRate(2.5, kRateSpeed);
    ASSERT_EQ(plain.SkipBytes(), 600);
    const CallResult a = Call(plain, input);
    EXPECT_EQ(a.output.size(), 720u);

    for (std::size_t i = 1112; i < 1200; ++i) {
        input[i] ^= 0x5A;
    }
    for (std::size_t i = 320; i < 600; ++i) {
        input[i] ^= 0xA5;
    }
    TimeStretcher changed;
    changed.SetRate(2.5, kRateSpeed);
    EXPECT_EQ(Call(changed, input).output, a.output);
}

TEST(BlockProcessing, AdvanceRunningPastBlockEndIsDropped)
{
    TimeStretcher s;
    s.SetRate(2.5, kRateSpeed);
    EXPECT_EQ(Call(s, Bytes(1150)).output.size(), 480u);  // the next start, 1200, lies past the end
    EXPECT_EQ(s.Fill(), 0);
    EXPECT_EQ(Call(s, Bytes(512)).output.size(), 240u);  // so a frame starts at this block's byte 0
}

TEST(BlockProcessing, RateChangeMidFrameKeepsTheFramesStart)
{
    // Silence again: the offset of 48 can only come from the continuation.
    TimeStretcher s;
    EXPECT_EQ(Call(s, Bytes(600)).output.size(), 240u);
    EXPECT_EQ(s.Fill(), 360);
    s.SetRate(0.8, kRateSpeed);
    EXPECT_EQ(Call(s, Bytes(152)).output.size(), 240u);
    EXPECT_EQ(s.Offset(), 48);
    EXPECT_EQ(s.Fill(), 320);  // the next frame starts 168 bytes before this block
}

TEST(BlockProcessing, EmptyBlockAfterPrimingChangesNothing)
{
    const Bytes input = testing_signals::SpeechLike(3000);
    TimeStretcher s;
    s.SetRate(1.5, kRateSpeed);
    Bytes output = Call(s, Slice(input, 0, 1000)).output;
    const std::int32_t fill = s.Fill();
    const std::int32_t offset = s.Offset();
    std::int32_t written = -1;
    EXPECT_EQ(s.Calc(nullptr, 0, nullptr, &written), 1);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(s.Fill(), fill);
    EXPECT_EQ(s.Offset(), offset);
    const Bytes rest = Stretch(s, Slice(input, 1000, 5000), {5000});
    output.insert(output.end(), rest.begin(), rest.end());
    EXPECT_EQ(output, testing_signals::StretchWhole(1.5, kRateSpeed, input));
}

// At natural speed and when speeding up with an advance of at most 512,
// with a first block at least one advance long, the division into blocks
// does not matter, odd block lengths included.
class BlockIndependence : public ::testing::TestWithParam<double> {};

TEST_P(BlockIndependence, AnyDivisionGivesTheSameStream)
{
    const double speed = GetParam();
    const Bytes input = testing_signals::SpeechLike(40000, 7);
    const Bytes whole = testing_signals::StretchWhole(speed, kRateSpeed, input);
    const std::vector<std::vector<std::size_t>> divisions = {
        {1024}, {4096}, {523}, {777, 2, 1, 3}, {513, 1, 99, 1000, 5}, {600, 1}, {1300, 37, 2, 511}};
    for (const auto& sizes : divisions) {
        TimeStretcher s;
        s.SetRate(speed, kRateSpeed);
        ASSERT_GE(sizes[0], static_cast<std::size_t>(s.SkipBytes()));
        EXPECT_EQ(Stretch(s, input, sizes), whole) << speed << " first block " << sizes[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, BlockIndependence, ::testing::Values(1.0, 1.1, 1.5, 2.0, 2.1));

// Every rate, every division, rate changes between blocks: the library and
// the model agree byte for byte, and each call writes what OutputBytesFor
// predicted, within the documented room.
TEST(BlockProcessing, MatchesReferenceModelOnRandomStreams)
{
    const double speeds[] = {0.3, 0.5, 0.7, 0.8, 1.2, 0.915, 1.0, 1.25, 1.5, 2.0, 2.1, 2.5, 3.0, 4.5};
    std::mt19937 rng(20261222);
    for (int stream = 0; stream < 60; ++stream) {
        const Bytes input = stream % 3 == 0 ? testing_signals::RandomBytes(30000, static_cast<unsigned>(stream))
                                            : testing_signals::SpeechLike(15000, static_cast<unsigned>(stream));
        TimeStretcher s;
        reference::Stretcher model;
        std::size_t pos = 0;
        while (pos < input.size()) {
            if (rng() % 4 == 0) {
                s.SetRate(speeds[rng() % std::size(speeds)], kRateSpeed);
                model.SetAdvance(s.SkipBytes());
            }
            const std::size_t limit = rng() % 5 == 0 ? 3000 : 700;
            const std::size_t n = std::min<std::size_t>(rng() % limit, input.size() - pos);
            const std::int64_t predicted = s.OutputBytesFor(static_cast<std::int32_t>(n));
            const CallResult got = Call(s, Slice(input, pos, n));
            ASSERT_EQ(got.output, model.Calc(input.data() + pos, static_cast<std::int64_t>(n)))
                << "stream " << stream << " at " << pos;
            ASSERT_EQ(static_cast<std::int64_t>(got.output.size()), predicted);
            ASSERT_LE(got.output.size(), 240 * (1 + n / static_cast<std::size_t>(s.SkipBytes())));
            ASSERT_EQ(s.Fill(), model.Fill());
            ASSERT_EQ(s.Offset(), model.Offset());
            pos += n;
        }
    }
}

// The same agreement over long streams: megabytes of input in blocks from
// one byte to tens of kilobytes, odd and even, with the rate changing now and
// then. The model gathers byte by byte; the library copies runs.
TEST(BlockProcessing, LongStreamsMatchTheByteAtATimeModel)
{
    const double speeds[] = {0.5, 0.8, 1.0, 1.33, 1.5, 2.0, 2.7};
    std::mt19937 rng(7);
    for (unsigned stream = 0; stream < 4; ++stream) {
        const Bytes input =
            stream % 2 ? testing_signals::RandomBytes(1 << 21, stream) : testing_signals::SpeechLike(1 << 20, stream);
        TimeStretcher s;
        reference::Stretcher model;
        Bytes got;
        Bytes expected;
        std::size_t pos = 0;
        while (pos < input.size()) {
            if (rng() % 16 == 0) {
                s.SetRate(speeds[rng() % std::size(speeds)], kRateSpeed);
                model.SetAdvance(s.SkipBytes());
            }
            const std::size_t n = std::min<std::size_t>(rng() % 2 ? rng() % 64 : rng() % 40000, input.size() - pos);
            const Bytes out = Call(s, Slice(input, pos, n)).output;
            got.insert(got.end(), out.begin(), out.end());
            const Bytes want = model.Calc(input.data() + pos, static_cast<std::int64_t>(n));
            expected.insert(expected.end(), want.begin(), want.end());
            pos += n;
        }
        ASSERT_EQ(got.size(), expected.size()) << stream;
        EXPECT_TRUE(got == expected) << stream;
    }
}

}  // namespace
