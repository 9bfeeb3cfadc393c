// The native engine's streaming behaviour: block independence, exact lengths,
// formats and channels, reset, rate control, and what a sine becomes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "held_slots.h"
#include "native_stretcher.h"
#include "native_stretcher_hooks.h"
#include "native_test_support.h"
#include "sample_packing.h"
#include "time_stretcher.h"

namespace {

using lentavo::NativeConfig;
using lentavo::NativeStretcher;
using lentavo::SampleFormat;
using native_testing::Bytes;

struct Case {
    std::int32_t rate;
    std::int32_t channels;
    SampleFormat format;
    double speed;
    lentavo::NativeLatency latency = lentavo::NativeLatency::kDefault;
};

constexpr lentavo::NativeLatency kLow = lentavo::NativeLatency::kLow;

std::string Describe(const Case& c)
{
    return std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
           (c.format == SampleFormat::kInt16 ? "int16" : "float32") + ", speed " + std::to_string(c.speed) +
           (c.latency == kLow ? ", low latency" : "");
}

TEST(NativeBlocks, OutputDoesNotDependOnBlockSizes)
{
    const Case cases[] = {
        {8000, 1, SampleFormat::kInt16, 0.5},          {8000, 1, SampleFormat::kInt16, 0.7},
        {8000, 1, SampleFormat::kInt16, 1.0},          {8000, 1, SampleFormat::kInt16, 1.5},
        {8000, 1, SampleFormat::kInt16, 2.5},          {16000, 1, SampleFormat::kFloat32, 0.6},
        {16000, 2, SampleFormat::kInt16, 2.0},         {44100, 2, SampleFormat::kFloat32, 0.7},
        {44100, 2, SampleFormat::kInt16, 1.3},         {48000, 6, SampleFormat::kFloat32, 0.9},
        {22050, 3, SampleFormat::kInt16, 0.1},         {22050, 3, SampleFormat::kInt16, 10.0},
        {8000, 1, SampleFormat::kInt16, 0.5, kLow},    {8000, 1, SampleFormat::kInt16, 1.0, kLow},
        {16000, 1, SampleFormat::kFloat32, 1.3, kLow}, {44100, 2, SampleFormat::kInt16, 0.9, kLow},
        {48000, 2, SampleFormat::kFloat32, 3.0, kLow}, {22050, 1, SampleFormat::kInt16, 10.0, kLow},
        {22050, 1, SampleFormat::kInt16, 0.1, kLow},
    };
    for (const Case& c : cases) {
        const std::int64_t frames = c.rate * 3 / 2;
        const Bytes input = native_testing::Encode(native_testing::SpeechLike(c.rate, c.channels, frames, 5), c.format);
        NativeStretcher whole({c.rate, c.channels, c.format}, c.latency);
        ASSERT_TRUE(whole.SetRate(c.speed, lentavo::kRateSpeed));
        const Bytes reference = native_testing::Run(whole, input, {frames});
        for (unsigned seed = 1; seed <= 3; ++seed) {
            NativeStretcher pieces({c.rate, c.channels, c.format}, c.latency);
            ASSERT_TRUE(pieces.SetRate(c.speed, lentavo::kRateSpeed));
            EXPECT_EQ(native_testing::Run(pieces, input, native_testing::RandomBlocks(seed)), reference)
                << Describe(c) << ", block seed " << seed;
        }
        if (c.latency == kLow) {
            // A frame a call makes a sequence due at a time, where one block
            // makes the low-latency stream write hundreds in one run.
            NativeStretcher frameByFrame({c.rate, c.channels, c.format}, c.latency);
            ASSERT_TRUE(frameByFrame.SetRate(c.speed, lentavo::kRateSpeed));
            EXPECT_EQ(native_testing::Run(frameByFrame, input, {1}), reference) << Describe(c) << ", a frame a call";
        }
    }
}

// Feeds frames [pos, pos + n) of the input and appends what the call writes,
// which must be what OutputBytesFor said.
void ProcessAppending(NativeStretcher& s, const Bytes& input, std::int64_t pos, std::int64_t n, Bytes& out)
{
    const std::int64_t bytes = n * s.FrameBytes();
    Bytes part(static_cast<std::size_t>(s.OutputBytesFor(bytes)));
    EXPECT_EQ(s.Process(input.data() + pos * s.FrameBytes(), bytes, part.data()),
              static_cast<std::int64_t>(part.size()));
    out.insert(out.end(), part.begin(), part.end());
}

// Ends the stream and appends its tail.
void FlushAppending(NativeStretcher& s, Bytes& out)
{
    Bytes tail(static_cast<std::size_t>(s.FlushBytes()));
    EXPECT_EQ(s.Flush(tail.data()), static_cast<std::int64_t>(tail.size()));
    out.insert(out.end(), tail.begin(), tail.end());
}

// The input through a fresh stream whose rate is set to the next of `speeds`
// (cycled) at every changeEvery-th frame, in the given blocks (cycled, cut at
// the changes), and flushed.
Bytes RunWithChanges(const NativeConfig& config, lentavo::NativeLatency latency, const Bytes& input,
                     std::int64_t changeEvery, const std::vector<double>& speeds,
                     const std::vector<std::int64_t>& blocks)
{
    NativeStretcher s(config, latency);
    const auto frames = static_cast<std::int64_t>(input.size()) / s.FrameBytes();
    const auto count = static_cast<std::int64_t>(speeds.size());
    Bytes out;
    std::int64_t pos = 0;
    std::size_t i = 0;
    while (pos < frames) {
        if (pos % changeEvery == 0) {
            EXPECT_TRUE(s.SetRate(speeds[static_cast<std::size_t>((pos / changeEvery) % count)], lentavo::kRateSpeed));
        }
        const std::int64_t toChange = changeEvery - pos % changeEvery;
        const std::int64_t n = std::min({blocks[i++ % blocks.size()], toChange, frames - pos});
        ProcessAppending(s, input, pos, n, out);
        pos += n;
    }
    FlushAppending(s, out);
    return out;
}

// Rate changes at the same stream positions give the same output whatever
// the blocks in between.
class NativeRateChanges : public ::testing::TestWithParam<lentavo::NativeLatency> {};

TEST_P(NativeRateChanges, AtFixedPositionsDoNotDependOnBlockSizes)
{
    const NativeConfig config{16000, 2, SampleFormat::kInt16};
    const Bytes input = native_testing::Encode(native_testing::SpeechLike(16000, 2, 40000, 9), config.format);
    const std::vector<double> speeds = {0.5, 1.7, 0.8, 2.5, 1.0, 0.6};
    auto run = [&](unsigned seed) {
        return RunWithChanges(config, GetParam(), input, 3001, speeds, native_testing::RandomBlocks(seed));
    };
    const Bytes reference = run(1);
    EXPECT_EQ(run(2), reference);
    EXPECT_EQ(run(3), reference);
}

// At speed 1.0 a call passes its block straight to the output, and the
// buffer keeps of it only what a later sequence may read: blocks far longer
// than the look-ahead must leave every later splice what small ones leave.
TEST(NativeNaturalSpeed, LongBlocksLeaveWhatTheSplicesAfterARateChangeRead)
{
    const struct {
        NativeConfig config;
        double speed;
    } cases[] = {
        {{8000, 1, SampleFormat::kInt16}, 1.5},   {{16000, 1, SampleFormat::kFloat32}, 0.7},
        {{44100, 2, SampleFormat::kInt16}, 2.0},  {{48000, 6, SampleFormat::kFloat32}, 3.0},
        {{192000, 8, SampleFormat::kInt16}, 0.9}, {{22050, 3, SampleFormat::kInt16}, 10.0},
    };
    for (const auto& c : cases) {
        const std::int32_t rate = c.config.sampleRate;
        const std::int64_t stretch = rate * 2 / 5 + 13;
        const Bytes input = native_testing::Encode(native_testing::SpeechLike(rate, c.config.channels, 4 * stretch, 12),
                                                   c.config.format);
        const std::vector<double> speeds = {1.0, c.speed};
        const Bytes reference = RunWithChanges(c.config, lentavo::NativeLatency::kDefault, input, stretch, speeds,
                                               native_testing::RandomBlocks(1));
        for (const std::int64_t block : {stretch, std::int64_t{rate / 4 + 1}}) {
            EXPECT_EQ(RunWithChanges(c.config, lentavo::NativeLatency::kDefault, input, stretch, speeds, {block}),
                      reference)
                << rate << " Hz, " << c.config.channels << " ch, speed " << c.speed << ", blocks of " << block;
        }
    }
}

// A natural run lets go of input by moving the buffer's start on, so that
// the input held runs on around the buffer's end; the call that ends the run
// puts it back in order. Runs of seconds wrap the buffer many times and end
// with the input held at every place in it: whatever the blocks (single
// frames, blocks the wrap cuts in two, random ones), every splice after the
// run must read what it would read had the input never wrapped, and
// Flush inside a run must write the same tail.
TEST(NativeNaturalSpeed, InputHeldAroundTheBufferEndGivesTheSameBytes)
{
    const struct {
        NativeConfig config;
        double speed;
    } cases[] = {
        {{8000, 1, SampleFormat::kInt16}, 1.5},
        {{16000, 1, SampleFormat::kFloat32}, 0.7},
        {{48000, 6, SampleFormat::kInt16}, 2.0},
        {{22050, 3, SampleFormat::kFloat32}, 0.9},
    };
    for (const auto& c : cases) {
        const std::int32_t rate = c.config.sampleRate;
        const std::int64_t stretch = rate * 5 / 4 + 7;
        const Bytes input = native_testing::Encode(
            native_testing::SpeechLike(rate, c.config.channels, 4 * stretch + stretch / 2, 14), c.config.format);
        const std::vector<double> speeds = {1.0, c.speed};
        const Bytes reference = RunWithChanges(c.config, lentavo::NativeLatency::kDefault, input, stretch, speeds,
                                               native_testing::RandomBlocks(1));
        const std::vector<std::vector<std::int64_t>> blockings = {
            {1}, {rate / 100}, {rate / 8 + 3}, {rate / 100, 1, rate / 20 - 1}, native_testing::RandomBlocks(4)};
        for (const auto& blocks : blockings) {
            EXPECT_EQ(RunWithChanges(c.config, lentavo::NativeLatency::kDefault, input, stretch, speeds, blocks),
                      reference)
                << rate << " Hz, " << c.config.channels << " ch, speed " << c.speed << ", first block " << blocks[0];
        }
    }
}

// Every way held bytes can lie around the end of small buffers (the part at
// the end longer or shorter than the room between the parts, which takes one
// piece or several, and a full buffer with no room) comes back in order at
// the start.
TEST(NativeNaturalSpeed, HeldBytesAroundTheEndComeBackInOrder)
{
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{16}}) {
        for (std::size_t origin = 0; origin < size; ++origin) {
            for (std::size_t held = 0; held <= size; ++held) {
                std::vector<std::uint8_t> buffer(size, 0xEE);
                for (std::size_t i = 0; i < held; ++i) {
                    buffer[(origin + i) % size] = static_cast<std::uint8_t>(i + 1);
                }
                lentavo::detail::StraightenAround(buffer.data(), size, origin, held);
                for (std::size_t i = 0; i < held; ++i) {
                    ASSERT_EQ(buffer[i], i + 1) << "size " << size << ", origin " << origin << ", held " << held;
                }
            }
        }
    }
}

// The low-latency design's look-ahead follows the speed once it has
// settled. Rate changes at random positions (speeds from 0.1 to 3, and 10, 1
// and 0.99 among them) check that every sequence still finds what it reads:
// each call writes what OutputBytesFor said, and the blocks never change the
// output. The cases are draws that once caught a change inside a sequence and
// a fade run on past a change to speed 10.
Bytes WithRandomRateChanges(const NativeConfig& config, const Bytes& input, unsigned rateSeed,
                            std::int64_t longestStretch, unsigned blockSeed)
{
    NativeStretcher s(config, kLow);
    std::mt19937 rates(rateSeed);
    std::mt19937 blocks(blockSeed);
    std::mt19937 changes(rateSeed + 99);
    std::uniform_real_distribution<double> speed(0.1, 3.0);
    const auto frames = static_cast<std::int64_t>(input.size()) / s.FrameBytes();
    Bytes out;
    std::int64_t next = 0;
    for (std::int64_t pos = 0; pos < frames;) {
        if (pos == next) {
            const double drawn = speed(rates);
            const double picks[] = {10.0, 1.0, 0.99, drawn, drawn, drawn};
            EXPECT_TRUE(s.SetRate(picks[rates() % 6], lentavo::kRateSpeed));
            next = pos + 1 + static_cast<std::int64_t>(changes() % static_cast<std::uint32_t>(longestStretch));
        }
        const std::int64_t n = std::min({1 + static_cast<std::int64_t>(blocks() % 3000), next - pos, frames - pos});
        ProcessAppending(s, input, pos, n, out);
        pos += n;
    }
    FlushAppending(s, out);
    return out;
}

TEST(NativeLowLatency, RandomRateChangesKeepTheLengthsAndTheBytes)
{
    const struct {
        NativeConfig config;
        unsigned rateSeed;
        std::int64_t longestStretch;
    } cases[] = {
        {{16000, 2, SampleFormat::kFloat32}, 3, 8000}, {{48000, 2, SampleFormat::kInt16}, 3, 8000},
        {{44100, 1, SampleFormat::kInt16}, 16, 20000}, {{48000, 2, SampleFormat::kInt16}, 11, 20000},
        {{8000, 1, SampleFormat::kInt16}, 7, 3000},
    };
    for (const auto& c : cases) {
        const std::int64_t frames = c.config.sampleRate * 4;
        const Bytes input = native_testing::Encode(
            native_testing::SpeechLike(c.config.sampleRate, c.config.channels, frames, 11), c.config.format);
        const Bytes reference = WithRandomRateChanges(c.config, input, c.rateSeed, c.longestStretch, 1000);
        for (unsigned blockSeed = 1; blockSeed <= 2; ++blockSeed) {
            EXPECT_EQ(WithRandomRateChanges(c.config, input, c.rateSeed, c.longestStretch, blockSeed), reference)
                << c.config.sampleRate << " Hz, rate seed " << c.rateSeed << ", block seed " << blockSeed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLatencies, NativeRateChanges,
                         ::testing::Values(lentavo::NativeLatency::kDefault, lentavo::NativeLatency::kLow));

// floor(frames * factor + 0.5) per stretch of constant rate.
std::int64_t ExpectedFrames(std::int64_t frames, double factor)
{
    return static_cast<std::int64_t>(static_cast<double>(frames) * factor + 0.5);
}

TEST(NativeLengths, FlushBringsTheOutputToTheExactLength)
{
    const Case cases[] = {
        {8000, 1, SampleFormat::kInt16, 0.5},         {8000, 1, SampleFormat::kInt16, 0.7},
        {8000, 1, SampleFormat::kFloat32, 1.0},       {8000, 2, SampleFormat::kInt16, 1.5},
        {11025, 1, SampleFormat::kInt16, 2.0},        {16000, 1, SampleFormat::kFloat32, 2.5},
        {16000, 4, SampleFormat::kInt16, 0.915},      {44100, 2, SampleFormat::kInt16, 0.7},
        {44100, 2, SampleFormat::kFloat32, 1.5},      {96000, 1, SampleFormat::kInt16, 3.0},
        {192000, 8, SampleFormat::kFloat32, 0.1},     {192000, 8, SampleFormat::kInt16, 10.0},
        {8000, 1, SampleFormat::kInt16, 0.7, kLow},   {48000, 2, SampleFormat::kFloat32, 2.5, kLow},
        {96000, 1, SampleFormat::kInt16, 10.0, kLow},
    };
    // Inputs from shorter than one sequence to over a second.
    const std::int64_t lengths[] = {0, 1, 7, 333, 9000, 50001};
    for (const Case& c : cases) {
        for (std::int64_t frames : lengths) {
            const Bytes input =
                native_testing::Encode(native_testing::SpeechLike(c.rate, c.channels, frames, 3), c.format);
            NativeStretcher s({c.rate, c.channels, c.format}, c.latency);
            ASSERT_TRUE(s.SetRate(c.speed, lentavo::kRateSpeed));
            const Bytes out = native_testing::Run(s, input, native_testing::RandomBlocks(7));
            EXPECT_EQ(static_cast<std::int64_t>(out.size()), ExpectedFrames(frames, 1.0 / c.speed) * s.FrameBytes())
                << Describe(c) << ", " << frames << " frames";
        }
    }
}

TEST(NativeLengths, EachStretchOfConstantRateCountsAtItsOwnRate)
{
    NativeStretcher s({8000, 1, SampleFormat::kInt16});
    const Bytes input = native_testing::Encode(native_testing::SpeechLike(8000, 1, 30000, 4), SampleFormat::kInt16);
    struct Stretch {
        double value;
        std::int32_t mode;
        std::int64_t frames;
    };
    const Stretch stretches[] = {{1.5, lentavo::kRateSpeed, 1001}, {1.3, lentavo::kRateStretch, 5003},
                                 {0.0, lentavo::kRateNormal, 77},  {2.5, lentavo::kRateSpeed, 9000},
                                 {0.7, lentavo::kRateSpeed, 3},    {0.45, lentavo::kRateStretch, 14916}};
    std::int64_t expected = 0;
    std::int64_t written = 0;
    std::int64_t pos = 0;
    for (const Stretch& st : stretches) {
        ASSERT_TRUE(s.SetRate(st.value, st.mode));
        Bytes out(static_cast<std::size_t>(s.OutputBytesFor(st.frames * 2)));
        written += s.Process(input.data() + 2 * pos, st.frames * 2, out.data());
        expected += ExpectedFrames(st.frames, s.Factor());
        pos += st.frames;
    }
    EXPECT_GE(expected * 2, written);
    Bytes tail(static_cast<std::size_t>(s.FlushBytes()));
    written += s.Flush(tail.data());
    EXPECT_EQ(written, expected * 2);
}

// Rate changes closer together than the look-ahead queue up as anchors of the
// map from output to input; past the queue's room they merge into the last
// one. Changing at every frame must still give exactly the length announced.
TEST(NativeLengths, RateChangesAtEveryFrameKeepTheAnnouncedLength)
{
    NativeStretcher s({16000, 2, SampleFormat::kInt16});
    const Bytes input = native_testing::Encode(native_testing::SpeechLike(16000, 2, 6000, 6), SampleFormat::kInt16);
    const double speeds[] = {0.3, 4.0, 1.0, 0.7, 9.0, 0.1};
    std::int64_t written = 0;
    Bytes out(1 << 20);
    for (std::size_t frame = 0; frame < 6000; ++frame) {
        ASSERT_TRUE(s.SetRate(speeds[frame % 6], lentavo::kRateSpeed));
        const std::int64_t due = s.OutputBytesFor(4);
        ASSERT_EQ(s.Process(input.data() + 4 * frame, 4, out.data()), due);
        written += due;
    }
    const std::int64_t tail = s.FlushBytes();
    ASSERT_GE(tail, 0);
    ASSERT_EQ(s.Flush(out.data()), tail);
    EXPECT_GT(written + tail, 0);
    EXPECT_EQ((written + tail) % 4, 0);
}

// The input buffer holds what a stream can need at once; were it too small,
// a call would write less than it announced. The continuation trails the
// schedule furthest when changes switch between following periods and the
// highest speed, so that sequences start at one and end at the other.
TEST(NativeLengths, SwitchingBetweenPeriodsAndTheHighestSpeedKeepsEveryAnnouncedLength)
{
    struct Case {
        std::int32_t rate;
        std::int64_t blockFrames;
    };
    const Case cases[] = {{16000, 30}, {16000, 81}, {16000, 480}, {48000, 90}};
    const double speeds[] = {2.0, 10.0, 0.5, 10.0, 2.0, 9.99};
    for (const Case& c : cases) {
        NativeStretcher s({c.rate, 1, SampleFormat::kInt16});
        const std::int64_t frames = c.rate * 2;
        const Bytes input =
            native_testing::Encode(native_testing::SpeechLike(c.rate, 1, frames, 5), SampleFormat::kInt16);
        Bytes out(1 << 22);
        std::int64_t written = 0;
        std::int64_t block = 0;
        for (std::int64_t pos = 0; pos < frames; pos += c.blockFrames, ++block) {
            if (block % 5 == 0) {
                ASSERT_TRUE(s.SetRate(speeds[(block / 5) % 6], lentavo::kRateSpeed));
            }
            const std::int64_t bytes = 2 * std::min(c.blockFrames, frames - pos);
            const std::int64_t due = s.OutputBytesFor(bytes);
            ASSERT_EQ(s.Process(input.data() + 2 * pos, bytes, out.data()), due) << c.rate << " Hz, block " << block;
            written += due;
        }
        const std::int64_t total = s.TotalOutputBytes();
        EXPECT_EQ(written + s.Flush(out.data()), total) << c.rate << " Hz";
    }
}

// Two low tones as 16-bit input: voiced enough that sequences at speed 2
// follow periods, whose fades run on into the next sequence.
Bytes TwoTones(std::int64_t frames)
{
    Bytes out(static_cast<std::size_t>(2 * frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        const double x =
            8000 * std::sin(static_cast<double>(i) * 0.05) + 3000 * std::sin(static_cast<double>(i) * 0.013);
        lentavo::detail::WriteInt16(out.data() + 2 * i, static_cast<std::int16_t>(x));
    }
    return out;
}

// A sequence that starts with a period's fade under way and turns to a speed
// that does not follow periods copies its rest as it came, and so falls
// behind the schedule; when the rate turns back at every block, the
// sequences that follow periods must make up the whole lag, or the input
// from the continuation on outgrows the buffer and a call writes less than
// it announced. The cases are schedules that once did.
TEST(NativeLengths, AlternatingPeriodsAndHighSpeedsKeepEveryAnnouncedLength)
{
    struct Case {
        std::int32_t rate;
        std::int64_t blockFrames;
        double low;
        double high;
    };
    const Case cases[] = {{8000, 500, 2.0, 10.0}, {8000, 240, 2.0, 6.0},   {8000, 160, 2.0, 3.0},
                          {16000, 500, 2.0, 6.0}, {48000, 500, 2.0, 10.0}, {8000, 240, 1.5, 10.0},
                          {8000, 500, 2.5, 6.0}};
    for (const lentavo::NativeLatency latency : {lentavo::NativeLatency::kDefault, kLow}) {
        for (const Case& c : cases) {
            NativeStretcher s({c.rate, 1, SampleFormat::kInt16}, latency);
            const std::int64_t frames = c.rate * 3;
            const Bytes input = TwoTones(frames);
            Bytes out(1 << 20);
            std::int64_t written = 0;
            std::int64_t block = 0;
            for (std::int64_t pos = 0; pos < frames; pos += c.blockFrames, ++block) {
                ASSERT_TRUE(s.SetRate(block % 2 == 0 ? c.low : c.high, lentavo::kRateSpeed));
                const std::int64_t bytes = 2 * std::min(c.blockFrames, frames - pos);
                const std::int64_t due = s.OutputBytesFor(bytes);
                ASSERT_EQ(s.Process(input.data() + 2 * pos, bytes, out.data()), due)
                    << c.rate << " Hz, block " << block << ", speeds " << c.low << " and " << c.high;
                written += due;
            }
            const std::int64_t total = s.TotalOutputBytes();
            EXPECT_EQ(written + s.Flush(out.data()), total) << c.rate << " Hz";
        }
    }
}

// The input buffer's room, where the continuation trails the schedule
// furthest: a period's fade that runs on past a change to the highest speed,
// and sequences that turn there part way and copy their rest as it came,
// while the rate turns back for a few blocks at a time. Schedules of random
// lengths (1 to 4 blocks of 10 ms at the lower speed, 1 to 12 at speed 10)
// that a buffer a fifth smaller could not hold: a call then wrote less than
// it announced, or input the output still reads was cut out.
TEST(NativeLengths, RatesTurningBetweenPeriodsAndTheHighestSpeedFitTheBuffer)
{
    struct Case {
        std::int32_t rate;
        lentavo::NativeLatency latency;
        double low;
        unsigned seed;
    };
    const Case cases[] = {{8000, lentavo::NativeLatency::kDefault, 2.0, 26},
                          {8000, lentavo::NativeLatency::kDefault, 2.0, 43},
                          {8000, kLow, 2.0, 254}};
    for (const Case& c : cases) {
        NativeStretcher s({c.rate, 1, SampleFormat::kInt16}, c.latency);
        const std::int64_t frames = 2 * c.rate;
        const std::int64_t block = c.rate / 100;
        const Bytes input =
            native_testing::Encode(native_testing::SpeechLike(c.rate, 1, frames, 7), SampleFormat::kInt16);
        std::mt19937 rng(c.seed);
        Bytes out(1 << 20);
        std::int64_t written = 0;
        bool fast = false;
        for (std::int64_t pos = 0; pos < frames; fast = !fast) {
            const std::int64_t most = (fast ? 12 : 4) * block;
            const std::int64_t n = std::min<std::int64_t>(frames - pos, 1 + static_cast<std::int64_t>(rng() % most));
            ASSERT_TRUE(s.SetRate(fast ? 10.0 : c.low, lentavo::kRateSpeed));
            const std::int64_t due = s.OutputBytesFor(2 * n);
            ASSERT_EQ(s.Process(input.data() + 2 * pos, 2 * n, out.data()), due) << c.rate << " Hz, seed " << c.seed;
            written += due;
            pos += n;
        }
        EXPECT_EQ(lentavo::NativeStretcherHooks::CutFrames(s), 0) << c.rate << " Hz, seed " << c.seed;
        const std::int64_t total = s.TotalOutputBytes();
        EXPECT_EQ(written + s.Flush(out.data()), total) << c.rate << " Hz, seed " << c.seed;
    }
}

// The anchors of pending rate changes have room for what one stream can
// need at once; were it too small, a change would be folded into the one
// before and its stretch counted at the wrong rate. A change at every frame,
// the fastest speeds (whose stretches of a frame round to no output) beside
// the slowest, must give each one-frame stretch its own length.
TEST(NativeLengths, EveryOneFrameStretchCountsAtItsOwnRate)
{
    struct Case {
        std::int32_t rate;
        double speeds[3];
    };
    const Case cases[] = {{8000, {10.0, 9.5, 10.0}}, {48000, {10.0, 9.9, 10.0}}, {16000, {0.1, 10.0, 3.0}}};
    for (const Case& c : cases) {
        NativeStretcher s({c.rate, 1, SampleFormat::kInt16});
        const std::int64_t frames = c.rate / 2;
        const Bytes input =
            native_testing::Encode(native_testing::SpeechLike(c.rate, 1, frames, 3), SampleFormat::kInt16);
        std::int64_t expected = 0;
        std::int64_t written = 0;
        Bytes out(1 << 22);
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            ASSERT_TRUE(s.SetRate(c.speeds[frame % 3], lentavo::kRateSpeed));
            expected += ExpectedFrames(1, s.Factor());
            written += s.Process(input.data() + 2 * frame, 2, out.data());
        }
        written += s.Flush(out.data());
        EXPECT_EQ(written, expected * 2) << c.rate << " Hz";
    }
}

// Stretches so short that each rounds to no output (a frame at 2.5, a frame
// at 10) write nothing while their input goes by, so the schedule runs ahead
// of the output without bound. The input between what the output last read
// and where it resumes is then never read: it must be passed over, not piled
// up until the buffer refuses the speech that follows.
TEST(NativeLengths, StretchesThatRoundToNoOutputLoseNoInputAfterThem)
{
    struct Case {
        std::int32_t rate;
        lentavo::NativeLatency latency;
        std::int64_t before;  // frames at speed 1 first: the output has started, or not
    };
    const Case cases[] = {{8000, lentavo::NativeLatency::kDefault, 0},
                          {8000, lentavo::NativeLatency::kDefault, 2000},
                          {16000, kLow, 3000},
                          {48000, lentavo::NativeLatency::kDefault, 5000}};
    for (const Case& c : cases) {
        NativeStretcher s({c.rate, 1, SampleFormat::kInt16}, c.latency);
        const std::int64_t rounded = 3 * c.rate;  // far more than the buffer holds
        const std::int64_t after = c.rate;
        const std::int64_t frames = c.before + rounded + after;
        const Bytes input =
            native_testing::Encode(native_testing::SpeechLike(c.rate, 1, frames, 4), SampleFormat::kInt16);
        Bytes out(1 << 22);
        std::int64_t written = 0;
        auto feed = [&](std::int64_t from, std::int64_t count) {
            const std::int64_t due = s.OutputBytesFor(2 * count);
            ASSERT_EQ(s.Process(input.data() + 2 * from, 2 * count, out.data()), due) << c.rate << " Hz";
            written += due;
        };
        feed(0, c.before);
        for (std::int64_t f = 0; f < rounded; ++f) {
            ASSERT_TRUE(s.SetRate(f % 2 == 0 ? 2.5 : 10.0, lentavo::kRateSpeed));
            feed(c.before + f, 1);
        }
        ASSERT_TRUE(s.SetRate(1.0, lentavo::kRateSpeed));
        feed(c.before + rounded, after);
        written += s.Flush(out.data());
        EXPECT_EQ(written, 2 * (c.before + after)) << c.rate << " Hz, " << c.before << " frames first";
    }
}

// The latency is the input received and not yet read into the output: all
// of it before the first sequence, never more than came in, nothing after a
// flush, and (like the output) a function of the stream position alone.
TEST(NativeLengths, LatencyIsTheInputNotYetInTheOutput)
{
    for (const double speed : {0.5, 1.0, 2.0, 8.0}) {
        const Bytes input =
            native_testing::Encode(native_testing::SpeechLike(16000, 1, 16000, 2), SampleFormat::kInt16);
        NativeStretcher whole({16000, 1, SampleFormat::kInt16});
        NativeStretcher frames({16000, 1, SampleFormat::kInt16});
        ASSERT_TRUE(whole.SetRate(speed, lentavo::kRateSpeed));
        ASSERT_TRUE(frames.SetRate(speed, lentavo::kRateSpeed));
        EXPECT_EQ(whole.LatencyBytes(), 0);
        Bytes out(1 << 20);
        const std::int64_t first = whole.SafeBlockBytes(2);
        ASSERT_EQ(whole.Process(input.data(), first, out.data()), 0);
        EXPECT_EQ(whole.LatencyBytes(), first) << "speed " << speed;
        std::int64_t fed = first;
        bool dropped = false;
        for (const std::int64_t block : {640, 3200, 8000}) {
            const std::int64_t before = whole.LatencyBytes();
            const std::int64_t written = whole.Process(input.data() + fed, block, out.data());
            ASSERT_GE(written, 0);
            fed += block;
            EXPECT_LE(whole.LatencyBytes(), fed);
            if (written == 0) {
                EXPECT_EQ(whole.LatencyBytes(), before + block) << "speed " << speed;
            } else {
                dropped = dropped || whole.LatencyBytes() < before + block;
            }
        }
        EXPECT_TRUE(dropped) << "output was written, so some input left the hold; speed " << speed;
        // The same position reached two bytes at a time holds the same.
        for (std::int64_t at = 0; at < fed; at += 2) {
            ASSERT_GE(frames.Process(input.data() + at, 2, out.data()), 0);
        }
        EXPECT_EQ(frames.LatencyBytes(), whole.LatencyBytes()) << "speed " << speed;
        ASSERT_GE(whole.Flush(out.data()), 0);
        EXPECT_EQ(whole.LatencyBytes(), 0);
    }
}

// The int16 engine computes what the float engine computes on the same
// samples, on a scale 32768 times larger, then rounds: so its output is the
// float output rounded.
TEST(NativeFormats, Int16OutputIsTheFloatOutputRounded)
{
    for (const double speed : {0.6, 1.0, 1.8}) {
        for (const std::int32_t channels : {1, 2}) {
            const std::vector<float> signal = native_testing::SpeechLike(16000, channels, 20000, 11);
            const Bytes asInt16 = native_testing::Encode(signal, SampleFormat::kInt16);
            // The same values exactly, as floats.
            const Bytes asFloat =
                native_testing::Encode(native_testing::Decode(asInt16, SampleFormat::kInt16), SampleFormat::kFloat32);
            NativeStretcher s16({16000, channels, SampleFormat::kInt16});
            NativeStretcher sf({16000, channels, SampleFormat::kFloat32});
            ASSERT_TRUE(s16.SetRate(speed, lentavo::kRateSpeed));
            ASSERT_TRUE(sf.SetRate(speed, lentavo::kRateSpeed));
            const Bytes out16 = native_testing::Run(s16, asInt16, {1000});
            const std::vector<float> outF =
                native_testing::Decode(native_testing::Run(sf, asFloat, {1000}), SampleFormat::kFloat32);
            ASSERT_EQ(out16.size() / 2, outF.size());
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < outF.size(); ++i) {
                const std::int16_t want = lentavo::detail::RoundToInt16(outF[i] * lentavo::detail::kInt16Scale);
                mismatches += lentavo::detail::ReadInt16(out16.data() + 2 * i) != want;
            }
            EXPECT_EQ(mismatches, 0u) << "speed " << speed << ", " << channels << " ch";
        }
    }
}

// Channels splice at the same points: a channel's output is what a mono run
// of that channel gives when the other channels carry the same signal, its
// negation, or silence (none of which moves the summed correlation's best
// position).
TEST(NativeChannels, EveryChannelSplicesWhereTheMonoStreamDoes)
{
    for (const double speed : {0.7, 1.6}) {
        const std::vector<float> mono = native_testing::SpeechLike(22050, 1, 30000, 21);
        std::vector<float> multi(mono.size() * 3);
        for (std::size_t j = 0; j < mono.size(); ++j) {
            multi[3 * j] = mono[j];
            multi[3 * j + 1] = -mono[j];
            multi[3 * j + 2] = 0.0f;
        }
        NativeStretcher one({22050, 1, SampleFormat::kFloat32});
        NativeStretcher three({22050, 3, SampleFormat::kFloat32});
        ASSERT_TRUE(one.SetRate(speed, lentavo::kRateSpeed));
        ASSERT_TRUE(three.SetRate(speed, lentavo::kRateSpeed));
        const std::vector<float> outOne = native_testing::Decode(
            native_testing::Run(one, native_testing::Encode(mono, SampleFormat::kFloat32), {777}),
            SampleFormat::kFloat32);
        const std::vector<float> outThree = native_testing::Decode(
            native_testing::Run(three, native_testing::Encode(multi, SampleFormat::kFloat32), {777}),
            SampleFormat::kFloat32);
        ASSERT_EQ(outThree.size(), 3 * outOne.size());
        std::size_t mismatches = 0;
        for (std::size_t j = 0; j < outOne.size(); ++j) {
            mismatches += outThree[3 * j] != outOne[j];
            mismatches += outThree[3 * j + 1] != -outOne[j];
            mismatches += outThree[3 * j + 2] != 0.0f;
        }
        EXPECT_EQ(mismatches, 0u) << "speed " << speed;
    }
}

TEST(NativeChannels, IdenticalChannelsStayIdentical)
{
    const std::vector<float> mono = native_testing::SpeechLike(44100, 1, 44100, 8);
    std::vector<float> stereo(mono.size() * 2);
    for (std::size_t j = 0; j < mono.size(); ++j) {
        stereo[2 * j] = stereo[2 * j + 1] = mono[j];
    }
    NativeStretcher one({44100, 1, SampleFormat::kInt16});
    NativeStretcher two({44100, 2, SampleFormat::kInt16});
    ASSERT_TRUE(one.SetRate(1.35, lentavo::kRateSpeed));
    ASSERT_TRUE(two.SetRate(1.35, lentavo::kRateSpeed));
    const Bytes outOne = native_testing::Run(one, native_testing::Encode(mono, SampleFormat::kInt16), {4096});
    const Bytes outTwo = native_testing::Run(two, native_testing::Encode(stereo, SampleFormat::kInt16), {4096});
    ASSERT_EQ(outTwo.size(), 2 * outOne.size());
    for (std::size_t j = 0; j < outOne.size() / 2; ++j) {
        ASSERT_EQ(outTwo[4 * j], outOne[2 * j]) << "frame " << j;
        ASSERT_EQ(outTwo[4 * j + 1], outOne[2 * j + 1]) << "frame " << j;
        ASSERT_EQ(outTwo[4 * j + 2], outOne[2 * j]) << "frame " << j;
        ASSERT_EQ(outTwo[4 * j + 3], outOne[2 * j + 1]) << "frame " << j;
    }
}

// Random calls in random order, at random rates and formats: every call
// writes exactly what its query announced, and nothing reads or writes out of
// bounds (the sanitizer build runs this too).
TEST(NativeLifecycle, RandomCallsKeepEveryAnnouncedLength)
{
    std::mt19937 rng(2024);
    const std::int32_t rates[] = {8000, 11025, 22050, 44100, 96000, 192000};
    for (int round = 0; round < 12; ++round) {
        const NativeConfig config{rates[rng() % 6], static_cast<std::int32_t>(1 + rng() % 8),
                                  rng() % 2 ? SampleFormat::kInt16 : SampleFormat::kFloat32};
        NativeStretcher s(config);
        const Bytes input = native_testing::Encode(
            native_testing::SpeechLike(config.sampleRate, config.channels, config.sampleRate / 2, rng()),
            config.format);
        const auto frames = static_cast<std::int64_t>(input.size()) / s.FrameBytes();
        Bytes out;
        for (int call = 0; call < 300; ++call) {
            const unsigned what = rng() % 20;
            if (what == 0) {
                s.Reset();
            } else if (what == 1) {
                out.resize(static_cast<std::size_t>(s.FlushBytes()));
                ASSERT_EQ(s.Flush(out.data()), static_cast<std::int64_t>(out.size()));
            } else if (what < 5) {
                const double value = 0.1 + (rng() % 1000) / 100.0;
                const auto mode = static_cast<std::int32_t>(rng() % 3);
                EXPECT_EQ(s.SetRate(value, mode), mode == lentavo::kRateNormal || value <= 10.0);
            } else {
                const std::int64_t n = rng() % 3 ? rng() % 200 : rng() % 20000;
                const std::int64_t start = rng() % (frames - std::min(n, frames - 1));
                const std::int64_t bytes = std::min(n, frames - start) * s.FrameBytes();
                out.resize(static_cast<std::size_t>(s.OutputBytesFor(bytes)));
                ASSERT_EQ(s.Process(input.data() + start * s.FrameBytes(), bytes, out.data()),
                          static_cast<std::int64_t>(out.size()));
            }
            ASSERT_GE(s.FlushBytes(), 0);
        }
    }
}

TEST(NativeLifecycle, ResetGivesWhatAFreshInstanceGives)
{
    const NativeConfig config{16000, 2, SampleFormat::kFloat32};
    const Bytes input = native_testing::Encode(native_testing::SpeechLike(16000, 2, 24000, 13), config.format);
    const Bytes other = native_testing::Encode(native_testing::SpeechLike(16000, 2, 7000, 14), config.format);
    NativeStretcher fresh(config);
    ASSERT_TRUE(fresh.SetRate(0.8, lentavo::kRateSpeed));
    const Bytes reference = native_testing::Run(fresh, input, {1234});

    NativeStretcher reused(config);
    ASSERT_TRUE(reused.SetRate(2.0, lentavo::kRateSpeed));
    Bytes scratch(static_cast<std::size_t>(reused.OutputBytesFor(static_cast<std::int64_t>(other.size()))));
    reused.Process(other.data(), static_cast<std::int64_t>(other.size()), scratch.data());
    ASSERT_TRUE(reused.SetRate(0.8, lentavo::kRateSpeed));
    reused.Reset();
    EXPECT_EQ(reused.FlushBytes(), 0);
    EXPECT_EQ(native_testing::Run(reused, input, {1234}), reference);
    // Flush ends the stream the same way: the next stream starts afresh.
    EXPECT_EQ(native_testing::Run(reused, input, {555}), reference);
}

TEST(NativeConfigAndRate, InvalidConfigsAreRejected)
{
    const NativeConfig bad[] = {
        {7999, 1, SampleFormat::kInt16},         {192001, 1, SampleFormat::kInt16}, {0, 1, SampleFormat::kFloat32},
        {8000, 0, SampleFormat::kInt16},         {8000, 9, SampleFormat::kInt16},   {8000, -1, SampleFormat::kInt16},
        {8000, 1, static_cast<SampleFormat>(2)},
    };
    for (const NativeConfig& c : bad) {
        EXPECT_FALSE(NativeStretcher::IsValid(c)) << c.sampleRate << " Hz, " << c.channels << " ch";
        NativeStretcher s(c);
        std::uint8_t buffer[64] = {};
        EXPECT_EQ(s.OutputBytesFor(0), -1);
        EXPECT_EQ(s.Process(buffer, 0, buffer), -1);
        EXPECT_EQ(s.Flush(buffer), -1);
    }
    EXPECT_TRUE(NativeStretcher::IsValid({8000, 1, SampleFormat::kInt16}));
    EXPECT_TRUE(NativeStretcher::IsValid({192000, 8, SampleFormat::kFloat32}));
}

TEST(NativeConfigAndRate, RatesOutsideTheRangeChangeNothing)
{
    NativeStretcher s({8000, 1, SampleFormat::kInt16});
    ASSERT_TRUE(s.SetRate(1.25, lentavo::kRateSpeed));
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const struct {
        double value;
        std::int32_t mode;
    } rejected[] = {{0.0, lentavo::kRateSpeed},
                    {-1.0, lentavo::kRateSpeed},
                    {0.0999, lentavo::kRateSpeed},
                    {10.01, lentavo::kRateSpeed},
                    {nan, lentavo::kRateSpeed},
                    {inf, lentavo::kRateStretch},
                    {nan, lentavo::kRateStretch},
                    {1.0, 3},
                    {1.0, -1},
                    {0.05, lentavo::kRateStretch}};
    for (const auto& r : rejected) {
        EXPECT_FALSE(s.AcceptsRate(r.value, r.mode)) << r.value << " mode " << r.mode;
        EXPECT_FALSE(s.SetRate(r.value, r.mode)) << r.value << " mode " << r.mode;
        EXPECT_EQ(s.Factor(), 1.0 / 1.25);
    }
    EXPECT_TRUE(s.SetRate(2.0, lentavo::kRateStretch));
    EXPECT_EQ(s.Factor(), 2.0);
    EXPECT_TRUE(s.SetRate(123.0, lentavo::kRateNormal));
    EXPECT_EQ(s.Factor(), 1.0);
}

TEST(NativeCalls, BrokenCallsChangeNothing)
{
    NativeStretcher s({8000, 2, SampleFormat::kInt16});
    const Bytes input = native_testing::Encode(native_testing::SpeechLike(8000, 2, 4000, 1), SampleFormat::kInt16);
    Bytes out(static_cast<std::size_t>(s.OutputBytesFor(static_cast<std::int64_t>(input.size()))));
    EXPECT_EQ(s.OutputBytesFor(6), -1);  // one and a half frames
    EXPECT_EQ(s.Process(input.data(), 6, out.data()), -1);
    EXPECT_EQ(s.Process(input.data(), -4, out.data()), -1);
    EXPECT_EQ(s.Process(nullptr, 4, out.data()), -1);
    EXPECT_EQ(s.Process(input.data(), static_cast<std::int64_t>(input.size()), nullptr), -1);
    EXPECT_EQ(s.FlushBytes(), 0);
    EXPECT_EQ(s.Process(input.data(), static_cast<std::int64_t>(input.size()), out.data()),
              static_cast<std::int64_t>(out.size()));
    EXPECT_GT(s.FlushBytes(), 0);
    EXPECT_EQ(s.Flush(nullptr), -1);
    EXPECT_GT(s.FlushBytes(), 0);
}

// Ratio, in dB, of the energy within 15 Hz of a tone to all the rest, over
// the output without its first and last quarter second: a Blackman-Harris
// window, and the spectrum (bins of at most 1 Hz) only where the band is;
// the rest follows from the total energy (Parseval).
double TonePurityDb(const std::vector<float>& y, std::int32_t rate, double hz)
{
    const double pi = 3.14159265358979323846;
    const std::size_t edge = static_cast<std::size_t>(rate / 4);
    const std::size_t count = y.size() - 2 * edge;
    std::vector<double> w(count);
    double total = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        const double a = 2.0 * pi * static_cast<double>(j) / static_cast<double>(count - 1);
        const double window = 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
        w[j] = y[edge + j] * window;
        total += w[j] * w[j];
    }
    std::size_t n = 1;
    while (n < std::max<std::size_t>(count, static_cast<std::size_t>(rate))) {
        n *= 2;
    }
    double band = 0.0;
    const double spacing = static_cast<double>(rate) / static_cast<double>(n);
    for (auto k = static_cast<std::int64_t>(std::ceil((hz - 15.0) / spacing)); k * spacing <= hz + 15.0; ++k) {
        double re = 0.0, im = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
            const double a = 2.0 * pi * static_cast<double>(k) * static_cast<double>(j) / static_cast<double>(n);
            re += w[j] * std::cos(a);
            im -= w[j] * std::sin(a);
        }
        band += re * re + im * im;
    }
    const double rest = static_cast<double>(n) * total / 2.0 - band;  // one side of the spectrum
    return 10.0 * std::log10(band / std::max(rest, 1e-30));
}

std::vector<float> ClassicOutput(const Bytes& input, double speed)
{
    lentavo::TimeStretcher classic;
    classic.SetRate(speed, lentavo::kRateSpeed);
    Bytes out(static_cast<std::size_t>(classic.OutputBytesFor(static_cast<std::int32_t>(input.size()))));
    std::int32_t written = 0;
    classic.Calc(input.data(), static_cast<std::int32_t>(input.size()), out.data(), &written);
    out.resize(static_cast<std::size_t>(written));
    return native_testing::Decode(out, SampleFormat::kInt16);
}

// A sine stays a sine, far cleaner than the classic engine's short splices
// with their linear fades leave the tones whose period is not a whole number
// of samples. Splices land on whole samples, so how close a tone comes to a
// whole number of periods within the seek window varies with tone and speed;
// hence a floor for every case and a wide margin on average.
TEST(NativeQuality, SineComesOutAsASine)
{
    double nativeSum = 0.0;
    double classicSum = 0.0;
    int offGrid = 0;
    for (const double hz : {150.0, 440.0, 1000.0}) {
        for (const double speed : {0.6, 1.5, 2.2}) {
            const Bytes input = native_testing::Encode(native_testing::Sine(8000, hz, 24000), SampleFormat::kInt16);
            NativeStretcher native({8000, 1, SampleFormat::kInt16});
            ASSERT_TRUE(native.SetRate(speed, lentavo::kRateSpeed));
            const double nativeDb = TonePurityDb(
                native_testing::Decode(native_testing::Run(native, input, {800}), SampleFormat::kInt16), 8000, hz);
            const double classicDb = TonePurityDb(ClassicOutput(input, speed), 8000, hz);
            EXPECT_GT(nativeDb, 30.0) << hz << " Hz at speed " << speed;
            if (classicDb < 50.0) {
                EXPECT_GT(nativeDb, classicDb + 5.0) << hz << " Hz at speed " << speed << ", classic " << classicDb;
                nativeSum += nativeDb;
                classicSum += classicDb;
                ++offGrid;
            }
        }
    }
    ASSERT_GT(offGrid, 0);
    EXPECT_GT(nativeSum / offGrid, classicSum / offGrid + 25.0);
}

}  // namespace

// The reciprocal division that frame sizes and coarse steps go through must
// equal the division itself at every dividend, where its product is widest
// (just under 2^31) and past it, where it hands over to the division.
TEST(NativeDivision, ReciprocalQuotientEqualsTheDivision)
{
    const std::int64_t edge = std::int64_t{1} << 31;
    for (std::int32_t d = 1; d <= 96; ++d) {
        std::vector<std::int64_t> dividends = {edge - 1, edge, edge + 1, edge * 5 + 3, -1, -d - 1};
        for (std::int64_t n = 0; n < 4 * d + 50; ++n) {
            dividends.push_back(n);
        }
        for (std::int64_t k = edge / d - 3; k <= edge / d; ++k) {
            dividends.push_back(k * d - 1);
            dividends.push_back(k * d);
        }
        for (const std::int64_t n : dividends) {
            ASSERT_EQ(lentavo::NativeStretcherHooks::Quotient(d, n), n / d) << n << " / " << d;
        }
    }
}
