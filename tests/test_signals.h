// Deterministic test inputs and a driver that feeds a stretcher in blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "time_stretcher.h"
#include "time_stretcher_hooks.h"

// The tests name the library's C++ API and its hooks without qualification.
using lentavo::Configure;
using lentavo::CrossFade;
using lentavo::FadeIn;
using lentavo::FadeOut;
using lentavo::FindSplice;
using lentavo::Format;
using lentavo::kRateNormal;
using lentavo::kRateSpeed;
using lentavo::kRateStretch;
using lentavo::TimeStretcher;

namespace testing_signals {

using Bytes = std::vector<std::uint8_t>;

inline void PutSample(Bytes& bytes, std::size_t j, std::int32_t v)
{
    bytes[2 * j] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[2 * j + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

inline std::int32_t GetSample(const Bytes& bytes, std::size_t j)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * j] | (bytes[2 * j + 1] << 8)));
}

// Voiced-speech-like input: a few harmonics of a wandering pitch under a
// slowly varying envelope, so the splice search has real choices to make.
inline Bytes SpeechLike(std::size_t samples, unsigned seed = 1)
{
    Bytes bytes(samples * 2);
    std::mt19937 rng(seed);
    double phase = 0.0;
    for (std::size_t j = 0; j < samples; ++j) {
        const double t = static_cast<double>(j) / 8000.0;
        const double pitch = 120.0 + 40.0 * std::sin(2.0 * 3.14159265358979 * 0.7 * t);
        phase += 2.0 * 3.14159265358979 * pitch / 8000.0;
        const double envelope = 0.55 + 0.45 * std::sin(2.0 * 3.14159265358979 * 2.3 * t);
        double v = 0.0;
        for (int h = 1; h <= 5; ++h) {
            v += std::sin(h * phase) / h;
        }
        const auto noise = static_cast<std::int32_t>(rng() % 601) - 300;
        auto s = static_cast<std::int32_t>(9000.0 * envelope * v) + noise;
        s = s > 32767 ? 32767 : (s < -32768 ? -32768 : s);
        PutSample(bytes, j, s);
    }
    return bytes;
}

inline Bytes RandomBytes(std::size_t count, unsigned seed)
{
    Bytes bytes(count);
    std::mt19937 rng(seed);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(rng() & 0xFF);
    }
    return bytes;
}

// Feeds input to the stretcher in consecutive blocks of the given sizes
// (cycled, the last block taking what remains) and returns all output.
inline Bytes Stretch(TimeStretcher& stretcher, const Bytes& input, const std::vector<std::size_t>& sizes)
{
    Bytes output;
    std::size_t pos = 0;
    std::size_t i = 0;
    while (pos < input.size()) {
        std::size_t n = sizes[i++ % sizes.size()];
        if (n > input.size() - pos) {
            n = input.size() - pos;
        }
        Bytes out(static_cast<std::size_t>(stretcher.OutputBytesFor(static_cast<std::int32_t>(n))));
        std::int32_t written = -1;
        stretcher.Calc(input.data() + pos, static_cast<std::int32_t>(n), out.data(), &written);
        output.insert(output.end(), out.begin(), out.begin() + written);
        pos += n;
    }
    return output;
}

inline Bytes StretchWhole(double value, std::int32_t mode, const Bytes& input)
{
    TimeStretcher stretcher;
    stretcher.SetRate(value, mode);
    return Stretch(stretcher, input, {input.size()});
}

}  // namespace testing_signals
