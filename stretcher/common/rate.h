// Rate requests, the same for both engines: a playing speed, a length
// factor, or natural speed.
#pragma once

#include <cstdint>

namespace lentavo {

// Mode values of SetRate, as the C API passes them.
inline constexpr std::int32_t kRateSpeed = 0;    // value is a playing speed (2.0 plays twice as fast)
inline constexpr std::int32_t kRateStretch = 1;  // value is a length factor (output duration / input duration)
inline constexpr std::int32_t kRateNormal = 2;   // natural speed; value is ignored

enum class RateMode : std::int32_t {
    kSpeed = kRateSpeed,
    kStretch = kRateStretch,
    kNormal = kRateNormal,
};

// What a rate request stands for. Each is formed from the value by one
// division in double precision, so both engines see the same numbers.
struct Rate {
    double speed = 1.0;   // input duration / output duration
    double factor = 1.0;  // output duration / input duration
};

// The rate that (value, mode) asks for; false for an unknown mode. The
// value is not range-checked here: each engine has its own working range.
constexpr bool RateFor(double value, std::int32_t mode, Rate* rate)
{
    switch (mode) {
    case kRateSpeed:
        *rate = Rate{value, 1.0 / value};
        return true;
    case kRateStretch:
        *rate = Rate{1.0 / value, value};
        return true;
    case kRateNormal:
        *rate = Rate{};
        return true;
    default:
        return false;
    }
}

constexpr bool RateFor(double value, RateMode mode, Rate* rate)
{
    return RateFor(value, static_cast<std::int32_t>(mode), rate);
}

// The longest input, in bytes, that the engines' length queries look ahead:
// 2^53, so that every count they form stays exact, in 64-bit integers at any
// rate and in double precision.
inline constexpr std::int64_t kMaxCountedBytes = std::int64_t{1} << 53;

}  // namespace lentavo
