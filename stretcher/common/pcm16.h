// 16-bit signed little-endian samples in byte buffers: sample j occupies
// bytes 2j (low) and 2j + 1 (high).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pcm16 {

inline std::int32_t Read(const std::uint8_t* bytes, std::int32_t index)
{
    const std::int32_t raw = bytes[2 * index] | (bytes[2 * index + 1] << 8);
    return raw >= 0x8000 ? raw - 0x10000 : raw;
}

// value must lie in [-32768, 32767].
inline void Write(std::uint8_t* bytes, std::int32_t index, std::int32_t value)
{
    const auto raw = static_cast<std::uint16_t>(value);
    bytes[2 * index] = static_cast<std::uint8_t>(raw & 0xFF);
    bytes[2 * index + 1] = static_cast<std::uint8_t>(raw >> 8);
}

// Unpacks count samples into native 16-bit integers: one block copy on
// little-endian hosts, which the hot loops then read as plain arrays.
inline void Unpack(const std::uint8_t* bytes, std::int32_t count, std::int16_t* samples)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(samples, bytes, static_cast<std::size_t>(count) * sizeof(std::int16_t));
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            samples[i] = static_cast<std::int16_t>(Read(bytes, i));
        }
    }
}

}  // namespace pcm16
