// The wave-format record the stretcher describes its fixed format with: the
// fields, order and widths of the Windows WAVEFORMATEX, in this library's
// namespace so that a host's own record (or <mmreg.h>) never clashes with it.
// On Windows wave_format_layout.cpp checks it against the platform's record.
#pragma once

#include <cstdint>

namespace lentavo {

// Packed as the platform's record is: 18 bytes, no tail padding.
#pragma pack(push, 1)
struct WaveFormat {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18, "WaveFormat must have no padding");

// wFormatTag of integer PCM (WAVE_FORMAT_PCM).
inline constexpr std::uint16_t kWaveFormatPcm = 1;

}  // namespace lentavo
