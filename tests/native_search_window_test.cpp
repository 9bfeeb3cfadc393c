// The searches read their input through a window of search samples that
// slides with them: what it keeps for later searches must be what they
// would convert afresh, and nothing a stream held before its start may
// reach its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "native_stretcher.h"
#include "native_stretcher_hooks.h"
#include "native_test_support.h"

namespace {

using lentavo::NativeConfig;
using lentavo::NativeLatency;
using lentavo::NativeStretcher;
using lentavo::NativeStretcherHooks;
using lentavo::SampleFormat;
using native_testing::Bytes;

struct WindowCase {
    std::int32_t rate;
    std::int32_t channels;
    SampleFormat format;
    NativeLatency latency;
};

const WindowCase kCases[] = {
    {8000, 1, SampleFormat::kInt16, NativeLatency::kDefault},
    {8000, 1, SampleFormat::kFloat32, NativeLatency::kLow},
    {16000, 1, SampleFormat::kFloat32, NativeLatency::kDefault},
    {16000, 1, SampleFormat::kInt16, NativeLatency::kLow},
    {48000, 2, SampleFormat::kInt16, NativeLatency::kDefault},
    {48000, 2, SampleFormat::kFloat32, NativeLatency::kLow},
    {44100, 6, SampleFormat::kFloat32, NativeLatency::kDefault},
    {22050, 3, SampleFormat::kInt16, NativeLatency::kLow},
};

Bytes InputFor(const WindowCase& c, double seconds, unsigned seed)
{
    const auto frames = static_cast<std::int64_t>(seconds * c.rate);
    return native_testing::Encode(native_testing::SpeechLike(c.rate, c.channels, frames, seed), c.format);
}

// Feeds the input in short blocks, each at a speed of its own (a schedule
// that leaves the continuation far from the nominal position, so that the
// searches' patterns and candidates part and the window starts afresh, moves
// down and runs past the input received), and flushes. With `forget`, the
// window is emptied after every call.
Bytes Drive(NativeStretcher& s, const Bytes& input, unsigned seed, bool forget)
{
    static const double kSpeeds[] = {0.1, 0.3, 0.5, 0.8, 1.0, 1.0, 1.4, 2.0, 2.5, 3.2, 6.0, 10.0};
    std::mt19937 rng(seed);
    const std::int64_t frameBytes = s.FrameBytes();
    const std::int64_t rate = s.Config().sampleRate;
    Bytes output;
    std::size_t pos = 0;
    while (pos < input.size()) {
        const std::int64_t frames = 1 + static_cast<std::int64_t>(rng() % (rng() % 4 == 0 ? rate / 20 : 40));
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames * frameBytes, input.size() - pos));
        if (rng() % 3 == 0) {
            s.SetRate(kSpeeds[rng() % std::size(kSpeeds)], lentavo::kRateSpeed);
        }
        Bytes out(static_cast<std::size_t>(s.OutputBytesFor(static_cast<std::int64_t>(n))));
        EXPECT_EQ(s.Process(input.data() + pos, static_cast<std::int64_t>(n), out.data()),
                  static_cast<std::int64_t>(out.size()));
        output.insert(output.end(), out.begin(), out.end());
        pos += n;
        if (forget) {
            NativeStretcherHooks::ForgetSearchWindow(s);
        }
    }
    Bytes tail(static_cast<std::size_t>(s.FlushBytes()));
    EXPECT_EQ(s.Flush(tail.data()), static_cast<std::int64_t>(tail.size()));
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

// One frame at a time, the speed switching between 10 and 9.5 at every frame
// for the first three quarters (stretches that round to no output, so that the
// stream cuts out input no sequence reads and later input moves down), then
// at 1.5; with `forget`, the window emptied after every call.
Bytes DriveThroughCuts(NativeStretcher& s, const Bytes& input, bool forget)
{
    const auto frameBytes = static_cast<std::size_t>(s.FrameBytes());
    Bytes output;
    Bytes out(static_cast<std::size_t>(s.OutputBytesFor(s.FrameBytes())) + frameBytes * 4096);
    for (std::size_t pos = 0, frame = 0; pos < input.size(); pos += frameBytes, ++frame) {
        const bool first = pos < input.size() / 4 * 3;
        s.SetRate(first ? (frame % 2 == 0 ? 10.0 : 9.5) : 1.5, lentavo::kRateSpeed);
        const std::int64_t due = s.OutputBytesFor(s.FrameBytes());
        out.resize(std::max(out.size(), static_cast<std::size_t>(due)));
        EXPECT_EQ(s.Process(input.data() + pos, s.FrameBytes(), out.data()), due);
        output.insert(output.end(), out.begin(), out.begin() + due);
        if (forget) {
            NativeStretcherHooks::ForgetSearchWindow(s);
        }
    }
    return output;
}

class SearchWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SearchWindow, KeptSamplesStayTrueWhereInputIsCutOut)
{
    const WindowCase& c = GetParam();
    if (c.latency == NativeLatency::kLow) {
        GTEST_SKIP() << "a low-latency stream is due long before its buffer is full";
    }
    const Bytes input = InputFor(c, 2.0, 3);
    NativeStretcher kept(NativeConfig{c.rate, c.channels, c.format}, c.latency);
    NativeStretcher afresh(NativeConfig{c.rate, c.channels, c.format}, c.latency);
    const Bytes expected = DriveThroughCuts(afresh, input, true);
    EXPECT_EQ(DriveThroughCuts(kept, input, false), expected);
    EXPECT_GT(NativeStretcherHooks::CutFrames(kept), 0);
}

TEST_P(SearchWindow, KeptSamplesAreThoseConvertedAfresh)
{
    const WindowCase& c = GetParam();
    const Bytes input = InputFor(c, 1.5, 7);
    for (const unsigned seed : {1u, 2u, 3u}) {
        NativeStretcher kept(NativeConfig{c.rate, c.channels, c.format}, c.latency);
        NativeStretcher afresh(NativeConfig{c.rate, c.channels, c.format}, c.latency);
        const Bytes expected = Drive(afresh, input, seed, true);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Drive(kept, input, seed, false), expected) << "seed " << seed;
    }
}

// A stream that ran before (other input, other speeds) and was flushed or
// reset gives the output of a new one: nothing it held is read again.
TEST_P(SearchWindow, WhatAStreamHeldBeforeNeverReachesItsOutput)
{
    const WindowCase& c = GetParam();
    const Bytes input = InputFor(c, 1.5, 11);
    const Bytes before = InputFor(c, 1.0, 12);
    for (const bool reset : {false, true}) {
        NativeStretcher fresh(NativeConfig{c.rate, c.channels, c.format}, c.latency);
        NativeStretcher used(NativeConfig{c.rate, c.channels, c.format}, c.latency);
        Drive(used, before, 5, false);  // ends with Flush
        if (reset) {
            // Half of it again, and Reset in the middle of the stream.
            const std::int64_t half =
                static_cast<std::int64_t>(before.size()) / 2 / used.FrameBytes() * used.FrameBytes();
            Bytes part(static_cast<std::size_t>(used.OutputBytesFor(half)));
            ASSERT_EQ(used.Process(before.data(), half, part.data()), static_cast<std::int64_t>(part.size()));
            used.Reset();
        }
        used.SetRate(1.0, lentavo::kRateSpeed);
        fresh.SetRate(1.0, lentavo::kRateSpeed);
        EXPECT_EQ(Drive(used, input, 9, false), Drive(fresh, input, 9, false))
            << (reset ? "after Reset" : "after Flush");
    }
}

// At speed 1.0 the buffer's held input runs on around its end, and a coarse
// frame whose input is let go of there is built from where that input lies:
// every coarse frame built is the sum of its own input's search samples.
TEST_P(SearchWindow, CoarseFramesBuiltAtNaturalSpeedAreThoseOfTheirInput)
{
    const WindowCase& c = GetParam();
    if (c.format != SampleFormat::kInt16) {
        GTEST_SKIP() << "the 16-bit samples' search samples are known exactly";
    }
    const Bytes input = InputFor(c, 6.0, 13);
    NativeStretcher s(NativeConfig{c.rate, c.channels, c.format}, c.latency);
    s.SetRate(1.0, lentavo::kRateSpeed);
    const std::int64_t block = s.FrameBytes() * (c.rate / 100);
    std::vector<std::int16_t> coarse;
    std::int64_t checked = 0;
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(block) <= input.size();
         pos += static_cast<std::size_t>(block)) {
        Bytes out(static_cast<std::size_t>(s.OutputBytesFor(block)));
        ASSERT_EQ(s.Process(input.data() + pos, block, out.data()), static_cast<std::int64_t>(out.size()));
        std::int32_t step = 0;
        std::int32_t shift = 0;
        const std::int64_t first = NativeStretcherHooks::BuiltCoarse(s, &coarse, &step, &shift);
        for (std::size_t i = 0; i < coarse.size(); ++i) {
            const std::int64_t frame = first + static_cast<std::int64_t>(i) / c.channels;
            const std::int64_t channel = static_cast<std::int64_t>(i) % c.channels;
            std::int32_t sum = 0;
            for (std::int32_t k = 0; k < step; ++k) {
                const std::size_t at = static_cast<std::size_t>(((frame * step + k) * c.channels + channel) * 2);
                sum += static_cast<std::int16_t>(input[at] | (input[at + 1] << 8)) >> 2;
            }
            ASSERT_EQ(coarse[i], static_cast<std::int16_t>(sum >> shift)) << "coarse frame " << frame;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SearchWindow, ::testing::ValuesIn(kCases));

}  // namespace
