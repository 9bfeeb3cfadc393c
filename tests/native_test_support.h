// Inputs and a block-feeding driver for the native engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "native_stretcher.h"
#include "sample_format.h"
#include "sample_packing.h"

namespace native_testing {

using Bytes = std::vector<std::uint8_t>;

// Speech-like audio: harmonics of a wandering pitch under a varying envelope,
// with some noise; each channel gets its own pitch offset and noise.
inline std::vector<float> SpeechLike(std::int32_t rate, std::int32_t channels, std::int64_t frames, unsigned seed)
{
    std::vector<float> out(static_cast<std::size_t>(frames * channels));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    const double pi = 3.14159265358979323846;
    for (std::int32_t c = 0; c < channels; ++c) {
        double phase = 0.0;
        for (std::int64_t j = 0; j < frames; ++j) {
            const double t = static_cast<double>(j) / rate;
            const double pitch = 110.0 + 20.0 * c + 40.0 * std::sin(2.0 * pi * 0.7 * t);
            phase += 2.0 * pi * pitch / rate;
            const double envelope = 0.55 + 0.45 * std::sin(2.0 * pi * 2.3 * t + c);
            double v = 0.0;
            for (int h = 1; h <= 6; ++h) {
                v += std::sin(h * phase) / h;
            }
            out[static_cast<std::size_t>(j * channels + c)] = static_cast<float>(0.3 * envelope * v) + noise(rng);
        }
    }
    return out;
}

inline std::vector<float> Sine(std::int32_t rate, double hz, std::int64_t frames, double amplitude = 0.5)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    const double pi = 3.14159265358979323846;
    for (std::int64_t j = 0; j < frames; ++j) {
        out[static_cast<std::size_t>(j)] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * j / rate));
    }
    return out;
}

// Samples as the engine's input bytes in the given format (16-bit: scaled by
// 32768 and rounded).
inline Bytes Encode(const std::vector<float>& samples, lentavo::SampleFormat format)
{
    const std::int32_t width = lentavo::BytesPerSample(format);
    Bytes bytes(samples.size() * static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (format == lentavo::SampleFormat::kInt16) {
            lentavo::detail::WriteInt16(bytes.data() + 2 * i,
                                        lentavo::detail::RoundToInt16(samples[i] * lentavo::detail::kInt16Scale));
        } else {
            lentavo::detail::WriteFloat32(bytes.data() + 4 * i, samples[i]);
        }
    }
    return bytes;
}

inline std::vector<float> Decode(const Bytes& bytes, lentavo::SampleFormat format)
{
    const std::int32_t width = lentavo::BytesPerSample(format);
    std::vector<float> out(bytes.size() / static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = format == lentavo::SampleFormat::kInt16
                     ? static_cast<float>(lentavo::detail::ReadInt16(bytes.data() + 2 * i)) / 32768.0f
                     : lentavo::detail::ReadFloat32(bytes.data() + 4 * i);
    }
    return out;
}

// Feeds input in blocks of the given frame counts (cycled, the last one taking
// what remains), then flushes; checks every call against its size query.
inline Bytes Run(lentavo::NativeStretcher& s, const Bytes& input, const std::vector<std::int64_t>& blockFrames)
{
    const std::int64_t frameBytes = s.FrameBytes();
    Bytes output;
    std::size_t pos = 0;
    std::size_t i = 0;
    while (pos < input.size()) {
        std::int64_t n = blockFrames[i++ % blockFrames.size()] * frameBytes;
        n = std::min<std::int64_t>(n, static_cast<std::int64_t>(input.size() - pos));
        const std::int64_t due = s.OutputBytesFor(n);
        Bytes out(static_cast<std::size_t>(due));
        EXPECT_EQ(s.Process(input.data() + pos, n, out.data()), due);
        output.insert(output.end(), out.begin(), out.end());
        pos += static_cast<std::size_t>(n);
    }
    const std::int64_t tail = s.FlushBytes();
    Bytes out(static_cast<std::size_t>(tail));
    EXPECT_EQ(s.Flush(out.data()), tail);
    output.insert(output.end(), out.begin(), out.end());
    return output;
}

// Random block sizes from 1 frame to a few thousand.
inline std::vector<std::int64_t> RandomBlocks(unsigned seed, std::size_t count = 64)
{
    std::mt19937 rng(seed);
    std::vector<std::int64_t> sizes(count);
    for (auto& n : sizes) {
        n = 1 + static_cast<std::int64_t>(rng() % (rng() % 2 ? 50 : 5000));
    }
    return sizes;
}

}  // namespace native_testing
