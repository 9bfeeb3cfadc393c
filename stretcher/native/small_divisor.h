// NativeStretcher: division by a divisor fixed at a stream's start (the
// frame size, the coarse step), as a multiply and a shift for the dividends
// a stream meets in practice (below 2^31) and by the division itself beyond.
// At 10 ms blocks and natural speed a call does little else, so a
// division's latency is a noticeable share of it. Part of the source tree
// only, never installed.
#pragma once

#include <bit>
#include <cstdint>

#include "native_stretcher.h"

namespace lentavo {

// The reciprocal of d, rounded up at 31 + ceil(log2 d) bits: that makes the
// quotient exact for every dividend below 2^31 and keeps the product within
// 63 bits.
inline NativeStretcher::Divisor NativeStretcher::DivisorOf(std::int32_t d)
{
    Divisor q;
    q.divisor = d;
    q.shift = 31 + static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(d) - 1));
    q.magic = ((std::uint64_t{1} << q.shift) + static_cast<std::uint64_t>(d) - 1) / static_cast<std::uint64_t>(d);
    return q;
}

// n / d, rounded toward zero.
inline std::int64_t NativeStretcher::Quotient(const Divisor& d, std::int64_t n)
{
    if (n >= 0 && n < std::int64_t{1} << 31) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(n) * d.magic) >> d.shift);
    }
    return n / d.divisor;
}

}  // namespace lentavo
