// The sample formats of the native engine's streams. Their packing into bytes
// is the engines' own business (sample_packing.h, not installed).
#pragma once

#include <cstdint>

namespace lentavo {

enum class SampleFormat : std::int32_t {
    kInt16 = 0,    // signed 16-bit little-endian
    kFloat32 = 1,  // IEEE single precision little-endian, full scale +-1.0
};

constexpr std::int32_t BytesPerSample(SampleFormat format)
{
    return format == SampleFormat::kInt16 ? 2 : 4;
}

}  // namespace lentavo
