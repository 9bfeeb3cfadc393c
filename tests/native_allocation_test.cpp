// The native engine allocates only when it is constructed.
#include <gtest/gtest.h>

#include <algorithm>

#include "native_stretcher.h"
#include "native_test_support.h"
#include "tonal_stream.h"
#include "tonal_vocoder.h"
#include "time_stretcher.h"
#include "allocation_counter.h"

namespace {

using lentavo::NativeStretcher;
using lentavo::SampleFormat;

// Streams three seconds per case through one instance and compares counter readings taken around
// its life: one before construction, one right after, one after Flush. The rate changes before
// each Process call and block sizes vary, so the zero difference covers rate changes, a reset and
// the flush as well as steady running.
TEST(NativeAllocations, NoneWhileStreaming)
{
    const struct {
        lentavo::NativeConfig config;
        lentavo::NativeLatency latency;
        lentavo::NativePauses pauses;
    } cases[] = {
        {{8000, 1, SampleFormat::kInt16}, lentavo::NativeLatency::kDefault, {}},
        {{44100, 2, SampleFormat::kFloat32}, lentavo::NativeLatency::kDefault, {}},
        {{192000, 8, SampleFormat::kInt16}, lentavo::NativeLatency::kDefault, {}},
        {{8000, 1, SampleFormat::kInt16}, lentavo::NativeLatency::kLow, {}},
        {{48000, 2, SampleFormat::kFloat32}, lentavo::NativeLatency::kLow, {}},
        // Pause shortening on: the speech-like input's quiet stretches make pauses, holds and rate changes.
        {{8000, 1, SampleFormat::kInt16}, lentavo::NativeLatency::kDefault, {100, 3.0}},
        {{48000, 2, SampleFormat::kFloat32}, lentavo::NativeLatency::kDefault, {250, 0.0}},
    };
    for (const auto& [config, latency, pauses] : cases) {
        std::vector<float> samples =
            native_testing::SpeechLike(config.sampleRate, config.channels, config.sampleRate * 3, 3);
        if (pauses.maxPauseMillis > 0 || pauses.pauseSpeed > 0.0) {
            // Pauses of 1.2 s and 0.3 s.
            const auto at = [&](double seconds) {
                // The cast drops any part of a frame before the multiplication by channels, so a
                // range starts on a frame's first sample: 0.6 s at 48 kHz stereo is frame 28800,
                // sample 57600.
                return samples.begin() + static_cast<std::ptrdiff_t>(seconds * config.sampleRate) * config.channels;
            };
            std::fill(at(0.6), at(1.8), 0.0f);
            std::fill(at(2.2), at(2.5), 0.0f);
        }
        const native_testing::Bytes input = native_testing::Encode(samples, config.format);
        // Each call writes from the start of this buffer again, so it has to hold one call's
        // output, not the whole stream's; the slowest speed, 0.1, makes about ten times its input.
        // It is allocated before the counter is read, as the counted stretch must hold only the
        // engine's work.
        std::vector<std::uint8_t> out(input.size() * 12 + 1024 * 1024);
        const double speeds[] = {1.5, 0.5, 2.5, 1.0, 0.1, 10.0, 0.7};

        const long before = g_allocations.load();
        {
            NativeStretcher s(config, pauses, latency);
            const long streaming = g_allocations.load();
            // Without this check a counter that never moved would let the zero at the end pass.
            EXPECT_GT(streaming, before);  // the counter sees the buffers
            std::size_t pos = 0;
            for (int i = 0; pos < input.size(); ++i) {
                ASSERT_TRUE(s.SetRate(speeds[i % 7], lentavo::kRateSpeed));
                // The product is reduced before the 1 is added, so sizes run from 1 to 6000 frames
                // and are never zero: 1, 978, 1955 and so on, then 840 at i = 7, where 6839 wraps
                // to 839.
                const std::size_t frames = 1 + static_cast<std::size_t>(i) * 977 % 6000;
                const std::size_t n = std::min(frames * static_cast<std::size_t>(s.FrameBytes()), input.size() - pos);
                ASSERT_LE(s.OutputBytesFor(static_cast<std::int64_t>(n)), static_cast<std::int64_t>(out.size()));
                ASSERT_GE(s.Process(input.data() + pos, static_cast<std::int64_t>(n), out.data()), 0);
                pos += n;
                // In inputs long enough to get here, the stream restarts inside the counted
                // stretch and goes on from the same input position.
                if (i == 40) {
                    s.Reset();
                }
            }
            ASSERT_LE(s.FlushBytes(), static_cast<std::int64_t>(out.size()));
            ASSERT_GE(s.Flush(out.data()), 0);
            EXPECT_EQ(g_allocations.load() - streaming, 0) << config.sampleRate << " Hz";
        }
    }
}

// The tonal path too: its tables and buffers come with the instance.
TEST(NativeAllocations, NoneInTheTonalPathWhileStreaming)
{
    const std::vector<float> samples = native_testing::SpeechLike(44100, 2, 44100 * 2, 5);
    std::vector<float> out(samples.size() * 3);
    lentavo::TonalVocoder vocoder(2, 13, 0.7);
    // Read after the constructor, so the vocoder's own tables and buffers are not counted.
    const long before = g_allocations.load();
    std::int64_t written = 0;
    // The position counts samples, two per frame, while Process takes frames and the written total
    // counts frames; hence the division and the doubled output offset.
    for (std::size_t pos = 0; pos < samples.size(); pos += 2 * 1000) {
        const auto frames = static_cast<std::int64_t>(std::min<std::size_t>(2 * 1000, samples.size() - pos) / 2);
        written += vocoder.Process(samples.data() + pos, frames, out.data() + written * 2);
    }
    written += vocoder.Flush(out.data() + written * 2);
    EXPECT_EQ(g_allocations.load() - before, 0);
    // Two seconds at speed 0.7 must give exactly 88200 / 0.7 = 126000 frames once flushed.
    EXPECT_EQ(written, static_cast<std::int64_t>(44100 * 2 / 0.7 + 0.5));
}

// And the engine with the tonal path beside it, on a chord between speech.
TEST(NativeAllocations, NoneInTheEngineWithTheTonalPathWhileStreaming)
{
    std::vector<float> samples = native_testing::SpeechLike(22050, 2, 22050, 6);
    const std::vector<float> chord = native_testing::Sine(22050, 220.0, 22050 * 2);
    // Each mono value goes in twice, once per channel, to keep the stereo interleaving.
    for (float v : chord) {
        samples.push_back(v);
        samples.push_back(v);
    }
    lentavo::TonalNativeStream stream({22050, 2, SampleFormat::kFloat32}, 1.5);
    std::vector<std::uint8_t> out(samples.size() * 4 * 2);
    const long before = g_allocations.load();
    std::int64_t written = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
    const auto total = static_cast<std::int64_t>(samples.size() * 4);
    // Positions here are bytes: a frame is two 4-byte floats, so a block is 700 frames and the
    // last one is cut to what is left.
    for (std::int64_t pos = 0; pos < total; pos += 8 * 700) {
        written += stream.Process(bytes + pos, std::min<std::int64_t>(8 * 700, total - pos), out.data() + written);
    }
    written += stream.Flush(out.data() + written);
    EXPECT_EQ(g_allocations.load() - before, 0);
    // One second of speech and two of chord are 66150 frames, which at speed 1.5 come out as
    // 44100; the division by 8 turns bytes into frames.
    EXPECT_EQ(written / 8, static_cast<std::int64_t>(22050 * 3 / 1.5 + 0.5));
}

}  // namespace
