// Reading the little-endian numbers of file headers.
#pragma once

#include <cstdint>

// The unsigned number in bytes (1 to 8) bytes at p, least significant first.
inline std::uint64_t LittleEndian(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}
