// The ranges the engines take, in the words of the tool's help and messages.
// The native engine's come from its own constants, so that what the tool
// says cannot drift from what the engine does.
#pragma once

#include <cstdio>
#include <string>

#include "native_stretcher.h"

namespace engine_ranges {

// A constant as the shortest decimal that prints it: "0.1", "10".
inline std::string Decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Speeds and length factors alike: "from 0.1 up to 10".
inline std::string NativeRates()
{
    return "from " + Decimal(lentavo::NativeStretcher::kMinSpeed) + " up to " +
           Decimal(lentavo::NativeStretcher::kMaxSpeed);
}

// "8000 to 192000 Hz"
inline std::string NativeSampleRates()
{
    return std::to_string(lentavo::NativeStretcher::kMinSampleRate) + " to " +
           std::to_string(lentavo::NativeStretcher::kMaxSampleRate) + " Hz";
}

// "1 to 8 channels"
inline std::string NativeChannels()
{
    return "1 to " + std::to_string(lentavo::NativeStretcher::kMaxChannels) + " channels";
}

// The classic engine's range is an advance of 2 bytes up to 2^31 - 1 per 240
// bytes of output; these are its ends rounded inwards, so that every number
// shown is taken.
inline const char* ClassicSpeeds()
{
    return "from 1/120 (0.00834) up to 8947848";
}

inline const char* ClassicLengthFactors()
{
    return "from 0.000000112 up to 120";
}

}  // namespace engine_ranges
