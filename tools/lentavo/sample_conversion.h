// The loops that turn decoded audio into the stretcher's samples: down-mixes
// to mono, float to 16-bit, and 16-bit to little-endian bytes. Each works on
// a whole buffer at a time, without a branch per sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sample_conversion {

// mono[f] = (x0 + x1 + ... + x(channels-1)) / channels for each frame f of
// the interleaved frames, summed in channel order in float.
void DownMix(const float* frames, std::size_t frameCount, int channels, float* mono);

// As DownMix, from 16-bit samples scaled by 1/32768 (as libsndfile reads
// 16-bit PCM as float), without the float copy in between.
void DownMix(const std::int16_t* frames, std::size_t frameCount, int channels, float* mono);

// x * 32768 rounded to the nearest integer (ties to even), clamped to the
// 16-bit range; NaN gives 0.
void ToInt16(const float* x, std::size_t count, std::int16_t* out);

// 16-bit samples as little-endian bytes, and back.
void ToLittleEndian(const std::int16_t* samples, std::size_t count, std::uint8_t* bytes);
void FromLittleEndian(const std::uint8_t* bytes, std::size_t count, std::int16_t* samples);

// 32-bit floats as little-endian bytes, and back.
void ToLittleEndian(const float* samples, std::size_t count, std::uint8_t* bytes);
void FromLittleEndian(const std::uint8_t* bytes, std::size_t count, float* samples);

// x * 2^(bits - 1) rounded to the nearest integer (ties to even), clamped to
// the range of bits (16, 24 or 32), NaN 0, shifted to the top of an int32:
// the form libsndfile writes any PCM width from without rounding again.
void ToInt32(const float* x, std::size_t count, int bits, std::int32_t* out);

// Little-endian integer PCM of bytesPerSample (2, 3 or 4) bytes as float,
// full scale 1.0, as libsndfile reads it.
void FromLittleEndianPcm(const std::uint8_t* bytes, std::size_t count, int bytesPerSample, float* samples);

// The top bytes (2, 3 or 4) of each int32, least significant first.
void ToLittleEndian(const std::int32_t* samples, std::size_t count, int bytesPerSample, std::uint8_t* bytes);

}  // namespace sample_conversion
