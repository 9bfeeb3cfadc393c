// The engine with the tonal path beside it: the gate's decisions, exact
// lengths, block-size independence, and the engine's own bytes wherever the
// input is not sustained and tonal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "native_stretcher.h"
#include "native_test_support.h"
#include "tonal_gate.h"
#include "tonal_stream.h"

namespace {

using lentavo::NativeConfig;
using lentavo::SampleFormat;
using lentavo::TonalNativeStream;

constexpr double kPi = 3.14159265358979323846;

// A held chord of three triangle-like tones (odd partials at 1/n^2).
std::vector<float> HeldChord(std::int32_t rate, std::int32_t channels, std::int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    const double roots[] = {110.0, 138.59, 164.81};
    for (std::int64_t j = 0; j < frames; ++j) {
        const double t = static_cast<double>(j) / rate;
        double x = 0.0;
        for (double f0 : roots) {
            // Partials at or above half the sample rate would fold back as unrelated tones, so the
            // bound drops them. At the rates used here it drops none: the highest partial is
            // 164.81 * 9 = 1483 Hz, under the 4000 Hz limit of an 8 kHz stream.
            for (int n = 1; n <= 9 && f0 * n < rate / 2.0; n += 2) {
                x += std::sin(2 * kPi * f0 * n * t + n) / (n * n);
            }
        }
        for (std::int32_t c = 0; c < channels; ++c) {
            // The scale keeps the chord inside full scale. The weights 1 + 1/9 + 1/25 + 1/49 +
            // 1/81 add up to about 1.18, three roots give at most 3.55, and 0.15 of that is about
            // 0.53, so the 16-bit encoding has nothing to clip.
            out[static_cast<std::size_t>(j * channels + c)] = static_cast<float>(0.15 * x);
        }
    }
    return out;
}

// The whole output of a stream fed in blocks of `block` frames; every call
// writes what was announced for it.
template <typename Stream>
std::vector<std::uint8_t> StretchAll(Stream& s, const std::vector<std::uint8_t>& in, std::int64_t block)
{
    // The stream counts in bytes, the caller in frames. The product is 64-bit because the
    // single-call case passes 1 << 30 frames, which at 8 bytes a frame (stereo float) is 2^33 and
    // would overflow an int.
    const std::int64_t step = block * s.FrameBytes();
    std::vector<std::uint8_t> out;
    for (std::int64_t pos = 0; pos < static_cast<std::int64_t>(in.size()); pos += step) {
        const std::int64_t n = std::min<std::int64_t>(step, static_cast<std::int64_t>(in.size()) - pos);
        // The size is asked for before Process runs, because it is the announcement for this very
        // call; the buffer has exactly that room, and the return value must match it.
        std::vector<std::uint8_t> part(static_cast<std::size_t>(s.OutputBytesFor(n)));
        EXPECT_EQ(s.Process(in.data() + pos, n, part.data()), static_cast<std::int64_t>(part.size()));
        out.insert(out.end(), part.begin(), part.end());
    }
    // The tail is sized only after the last block has gone in. An empty input skips the loop and
    // still comes through here.
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(s.FlushBytes()));
    EXPECT_EQ(s.Flush(rest.data()), static_cast<std::int64_t>(rest.size()));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The share of input positions the gate finds tonal, past its first second.
double TonalShare(const std::vector<float>& samples, std::int32_t rate, std::int32_t channels)
{
    lentavo::TonalGate gate(channels, rate);
    // The gate gets the whole signal and is told that it has ended before the first position is
    // asked about.
    gate.Feed(samples.data(), static_cast<std::int64_t>(samples.size()) / channels);
    gate.Finish();
    std::int64_t tonal = 0;
    std::int64_t counted = 0;
    // The last second is left out as well as the first. The input must therefore be longer than
    // two seconds; otherwise nothing is counted and the share is 0 / 0.
    for (std::int64_t p = rate; p < static_cast<std::int64_t>(samples.size()) / channels - rate; p += 100) {
        tonal += gate.Tonal(p) ? 1 : 0;
        ++counted;
    }
    return static_cast<double>(tonal) / static_cast<double>(counted);
}

TEST(TonalGate, PassesAHeldChordAndNeverSpeech)
{
    for (std::int32_t rate : {8000, 22050, 44100, 48000}) {
        // Exact comparison is right here, since the share is n / n or 0 / n when all positions
        // agree. At 8 kHz the four seconds leave 160 positions (8000 to 23900 in steps of 100),
        // and a single one that differs fails the test.
        EXPECT_EQ(TonalShare(HeldChord(rate, 2, rate * 4), rate, 2), 1.0) << rate;
        EXPECT_EQ(TonalShare(native_testing::SpeechLike(rate, 2, rate * 4, 9), rate, 2), 0.0) << rate;
    }
}

TEST(TonalNativeStream, GivesTheEnginesBytesWhereTheInputIsNotTonal)
{
    for (SampleFormat format : {SampleFormat::kInt16, SampleFormat::kFloat32}) {
        for (double speed : {0.7, 1.5, 2.0}) {
            const NativeConfig config{16000, 1, format};
            const std::vector<std::uint8_t> in =
                native_testing::Encode(native_testing::SpeechLike(16000, 1, 16000 * 3, 4), format);
            lentavo::NativeStretcher engine(config);
            // The plain engine takes its speed through SetRate before the first block, whereas the
            // tonal stream gets it in the constructor. Both must run at the same speed for their
            // bytes to be comparable, flushed tail included.
            engine.SetRate(speed, lentavo::kRateSpeed);
            TonalNativeStream stream(config, speed);
            ASSERT_TRUE(stream.Valid());
            EXPECT_EQ(StretchAll(stream, in, 1000), StretchAll(engine, in, 1000)) << speed;
        }
    }
}

// Speech, then a held chord, then speech: the gate opens and closes inside
// the stream, and neither the lengths nor the bytes depend on the blocks.
TEST(TonalNativeStream, ExactLengthsAndTheSameBytesForEveryBlockSize)
{
    for (SampleFormat format : {SampleFormat::kInt16, SampleFormat::kFloat32}) {
        for (double speed : {0.5, 1.5, 2.0}) {
            const std::int32_t rate = 22050;
            // Two seconds of speech, three of chord and one of speech make 6 * 22050 = 132300
            // frames, held as 264600 interleaved samples.
            std::vector<float> samples = native_testing::SpeechLike(rate, 2, rate * 2, 5);
            const std::vector<float> chord = HeldChord(rate, 2, rate * 3);
            samples.insert(samples.end(), chord.begin(), chord.end());
            const std::vector<float> tail = native_testing::SpeechLike(rate, 2, rate, 6);
            samples.insert(samples.end(), tail.begin(), tail.end());
            const std::vector<std::uint8_t> in = native_testing::Encode(samples, format);
            const NativeConfig config{rate, 2, format};
            TonalNativeStream whole(config, speed);
            // The block is larger than the input, so the reference comes from one Process call and
            // a flush.
            const std::vector<std::uint8_t> reference = StretchAll(whole, in, 1 << 30);
            const std::int64_t frames = static_cast<std::int64_t>(samples.size()) / 2;
            // The expected length is rounded to the nearest frame: 132300 frames give 264600 at
            // speed 0.5, 88200 at 1.5 and 66150 at 2.0. Adding 0.5 before floor also absorbs the
            // tiny error of 1.0 / 1.5, which could otherwise cost a frame.
            EXPECT_EQ(static_cast<std::int64_t>(reference.size()) / whole.FrameBytes(),
                      static_cast<std::int64_t>(std::floor(static_cast<double>(frames) * (1.0 / speed) + 0.5)));
            lentavo::NativeStretcher engine(config);
            engine.SetRate(speed, lentavo::kRateSpeed);
            // Without this check the test could pass with the gate shut throughout, and the
            // comparisons below would then say nothing about the switch between the two paths.
            EXPECT_NE(reference, StretchAll(engine, in, 4096)) << "the tonal path never sounded at " << speed;
            // One frame per call is the finest split possible, 441 divides the input into exactly
            // 300 blocks, and 5000 leaves a short last block of 2300 frames.
            for (std::int64_t block : {1, 441, 5000}) {
                TonalNativeStream s(config, speed);
                EXPECT_EQ(StretchAll(s, in, block), reference) << speed << " " << block;
            }
            // The same instance again, after Flush.
            EXPECT_EQ(StretchAll(whole, in, 777), reference) << speed;
        }
    }
}

TEST(TonalNativeStream, RejectsWhatItCannotServe)
{
    // Each case takes a setup that is accepted elsewhere in these tests (16 kHz, mono, speed 1.5)
    // and moves one value out of range, so a refusal points at that value: speed twice, then the
    // rate, then the channel count.
    EXPECT_FALSE(TonalNativeStream({16000, 1, SampleFormat::kInt16}, 0.4).Valid());
    EXPECT_FALSE(TonalNativeStream({16000, 1, SampleFormat::kInt16}, 10.5).Valid());
    EXPECT_FALSE(TonalNativeStream({4000, 1, SampleFormat::kInt16}, 1.5).Valid());
    EXPECT_FALSE(TonalNativeStream({16000, 9, SampleFormat::kInt16}, 1.5).Valid());
    TonalNativeStream s({16000, 1, SampleFormat::kInt16}, 1.5);
    // Three bytes are one and a half mono 16-bit frames, and a partial frame is refused.
    EXPECT_EQ(s.OutputBytesFor(3), -1);
    // Two bytes are one whole frame, so the size is in order and the refusal comes from the null
    // pointers.
    EXPECT_EQ(s.Process(nullptr, 2, nullptr), -1);
}

}  // namespace
