/*
 * Converts samples between interleaved and mono, float and integer, and memory and little-endian
 * bytes. Integer output is scaled, cleared of NaN, clamped and then rounded, in that order. Widths
 * other than 16 travel left-justified in an int32: ToInt32 shifts them up, and the ToLittleEndian
 * overload that takes bytesPerSample writes just the top bytes. Nothing is kept between calls, and
 * callers provide output buffers that are large enough and do not overlap the input.
 */
#include "sample_conversion.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace sample_conversion {
namespace {

constexpr float kScale16 = 1.0f / 32768.0f;

// Adding and removing 1.5 * 2^23 leaves a float of magnitude below 2^22
// rounded to an integer in the current rounding mode (to nearest, ties to
// even), exactly as nearbyint would, in a form that vectorises.
constexpr float kRoundingMagic = 12582912.0f;

// Averages the channels of each frame; load turns one sample into float, so both DownMix overloads
// share these loops. channels must be at least 1.
template <typename Sample, typename Load>
void DownMixWith(const Sample* frames, std::size_t frameCount, int channels, float* mono, Load load)
{
    const auto c = static_cast<std::size_t>(channels);
    if (c == 1) {
        for (std::size_t f = 0; f < frameCount; ++f) {
            mono[f] = load(frames[f]);
        }
        return;
    }
    if (c == 2) {
        // The sum starts from the first channel instead of from +0, which
        // can change only the sign of a zero, and no later stage sees that.
        for (std::size_t f = 0; f < frameCount; ++f) {
            mono[f] = (load(frames[2 * f]) + load(frames[2 * f + 1])) / 2.0f;
        }
        return;
    }
    // Here mono is the accumulator, filled one channel at a time. With 6 channels, channel 3 of
    // frame 2 is at 2 * 6 + 3 = 15.
    for (std::size_t f = 0; f < frameCount; ++f) {
        mono[f] = load(frames[f * c]);
    }
    for (std::size_t ch = 1; ch < c; ++ch) {
        for (std::size_t f = 0; f < frameCount; ++f) {
            mono[f] += load(frames[f * c + ch]);
        }
    }
    // Divides instead of multiplying by a reciprocal, which for 3 or 6 channels would itself be
    // rounded.
    const auto divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < frameCount; ++f) {
        mono[f] /= divisor;
    }
}

}  // namespace

void DownMix(const float* frames, std::size_t frameCount, int channels, float* mono)
{
    DownMixWith(frames, frameCount, channels, mono, [](float x) { return x; });
}

void DownMix(const std::int16_t* frames, std::size_t frameCount, int channels, float* mono)
{
    // An int16 converts to float exactly and the scale is a power of two,
    // so this equals libsndfile's own float reading of 16-bit PCM.
    DownMixWith(frames, frameCount, channels, mono, [](std::int16_t s) { return static_cast<float>(s) * kScale16; });
}

// Full scale is asymmetric: -1.0 gives -32768, while 1.0 scales to 32768 and is clamped to 32767.
void ToInt16(const float* x, std::size_t count, std::int16_t* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        float v = x[i] * 32768.0f;  // exact: a power of two (infinite beyond the float range, then clamped)
        // NaN is the one value unequal to itself. Both clamps would let it through, and converting
        // it to an integer is undefined.
        v = v == v ? v : 0.0f;
        v = v < -32768.0f ? -32768.0f : v;
        v = v > 32767.0f ? 32767.0f : v;
        // The clamp above keeps v within the range this trick needs. 2.5 becomes 12582914.5,
        // rounds to 12582914 and ends as 2. Compiler options that relax float arithmetic, such as
        // -ffast-math, could remove this step and the NaN test.
        v = (v + kRoundingMagic) - kRoundingMagic;
        out[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(v));
    }
}

void ToLittleEndian(const std::int16_t* samples, std::size_t count, std::uint8_t* bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, samples, count * 2);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const auto u = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(u & 0xFF);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
}

void FromLittleEndian(const std::uint8_t* bytes, std::size_t count, std::int16_t* samples)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(samples, bytes, count * 2);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            // Going through uint16 gives the sign back: bytes FF FF make 65535, then -1.
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        }
    }
}

void ToLittleEndian(const float* samples, std::size_t count, std::uint8_t* bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, samples, count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            // Shifting the bit pattern as a number makes the byte order independent of the host's.
            const auto u = std::bit_cast<std::uint32_t>(samples[i]);
            for (int b = 0; b < 4; ++b) {
                bytes[4 * i + b] = static_cast<std::uint8_t>(u >> (8 * b));
            }
        }
    }
}

void FromLittleEndian(const std::uint8_t* bytes, std::size_t count, float* samples)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(samples, bytes, count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t u = 0;
            for (int b = 0; b < 4; ++b) {
                u |= static_cast<std::uint32_t>(bytes[4 * i + b]) << (8 * b);
            }
            samples[i] = std::bit_cast<float>(u);
        }
    }
}

// Leaves the result in the top bits of each int32; bits must be 1 to 32. With 24 bits, 1.0 scales
// to 8388608, is clamped to 8388607 and is stored as 0x7FFFFF00.
void ToInt32(const float* x, std::size_t count, int bits, std::int32_t* out)
{
    // In double, where x * 2^31 and both limits are exact.
    const double scale = std::ldexp(1.0, bits - 1);
    const double low = -scale;
    const double high = scale - 1.0;
    const int shift = 32 - bits;
    for (std::size_t i = 0; i < count; ++i) {
        double v = static_cast<double>(x[i]) * scale;
        v = v == v ? v : 0.0;
        v = v < low ? low : v;
        v = v > high ? high : v;
        const auto n = static_cast<std::int64_t>(std::nearbyint(v));
        // Shifted as unsigned, so negative values keep their bits: -1 at 24 bits becomes
        // 0xFFFFFF00, or -256.
        out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) << shift);
    }
}

// Puts each sample in the top bytes of 32 bits, so its sign bit lands in bit 31 and no sign
// extension is needed. The 24-bit bytes 00 00 80 give 0x80000000, which is -1.0. bytesPerSample
// must be 1 to 4.
void FromLittleEndianPcm(const std::uint8_t* bytes, std::size_t count, int bytesPerSample, float* samples)
{
    const auto width = static_cast<std::size_t>(bytesPerSample);
    const int dropped = 4 - bytesPerSample;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t u = 0;
        for (std::size_t b = 0; b < width; ++b) {
            u |= static_cast<std::uint32_t>(bytes[width * i + b]) << (8 * (static_cast<int>(b) + dropped));
        }
        // The division is exact in double, so the only rounding is the one to float, and it
        // affects only samples wider than 24 bits.
        samples[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) / 2147483648.0);
    }
}

// Expects the left-justified layout of ToInt32 and cuts the low bytes without rounding, so bits
// there should have been 8 * bytesPerSample. At 3 bytes, 0x7FFFFF00 is written as FF FF 7F.
void ToLittleEndian(const std::int32_t* samples, std::size_t count, int bytesPerSample, std::uint8_t* bytes)
{
    const auto width = static_cast<std::size_t>(bytesPerSample);
    const int dropped = 4 - bytesPerSample;
    for (std::size_t i = 0; i < count; ++i) {
        const auto u = static_cast<std::uint32_t>(samples[i]);
        for (std::size_t b = 0; b < width; ++b) {
            bytes[width * i + b] = static_cast<std::uint8_t>(u >> (8 * (static_cast<int>(b) + dropped)));
        }
    }
}

}  // namespace sample_conversion
