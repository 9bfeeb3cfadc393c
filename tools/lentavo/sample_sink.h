// Where a stretch step sends its output: 16-bit little-endian PCM bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class SampleSink {
public:
    virtual ~SampleSink() = default;
    // count is whole frames of interleaved samples. Throws ToolError.
    virtual void Write(const std::uint8_t* bytes, std::size_t count) = 0;
};
