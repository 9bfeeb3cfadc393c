// Samples in byte buffers, little-endian whatever the host's byte order:
// the 16-bit and float readers and writers both engines pack and unpack
// with, and the rounding of float samples to 16 bits.
//
// Every conversion here is exact or rounds in one documented way, so that the
// output bytes are the same on every build.
#pragma once

#include <cstdint>
#include <cstring>

namespace lentavo::detail {

inline std::int16_t ReadInt16(const std::uint8_t* bytes)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

inline void WriteInt16(std::uint8_t* bytes, std::int16_t value)
{
    const auto raw = static_cast<std::uint16_t>(value);
    bytes[0] = static_cast<std::uint8_t>(raw & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(raw >> 8);
}

inline float ReadFloat32(const std::uint8_t* bytes)
{
    const std::uint32_t raw = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                              (static_cast<std::uint32_t>(bytes[2]) << 16) |
                              (static_cast<std::uint32_t>(bytes[3]) << 24);
    float value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

inline void WriteFloat32(std::uint8_t* bytes, float value)
{
    std::uint32_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    bytes[0] = static_cast<std::uint8_t>(raw & 0xFF);
    bytes[1] = static_cast<std::uint8_t>((raw >> 8) & 0xFF);
    bytes[2] = static_cast<std::uint8_t>((raw >> 16) & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(raw >> 24);
}

// Nearest 16-bit value, halves away from zero, clipped to [-32768, 32767];
// NaN gives 0. The fraction v - trunc(v) is exact in single precision for
// every |v| below 2^23, so no addition of 0.5 can round the wrong way.
// Written as selects, without branches, so that loops over it vectorise.
inline std::int16_t RoundToInt16(float v)
{
    v = v == v ? v : 0.0f;
    v = v < -32768.0f ? -32768.0f : v;
    v = v > 32767.0f ? 32767.0f : v;
    const auto t = static_cast<std::int32_t>(v);
    const float fraction = v - static_cast<float>(t);
    return static_cast<std::int16_t>(t + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0));
}

// A float sample on the 16-bit scale (full scale 1.0 -> 32768): exact, a power
// of two.
constexpr float kInt16Scale = 32768.0f;

}  // namespace lentavo::detail
