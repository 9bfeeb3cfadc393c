// What each engine takes, for hosts and bindings that check or show it
// before they open a stream. The numbers come from the engines themselves.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "frame_geometry.h"
#include "lentavo.h"
#include "native_stretcher.h"

// Bindings declare the record themselves (Python's ctypes): the doubles sit
// on 8-byte boundaries, so every platform lays it out alike.
static_assert(offsetof(lentavo_engine_limits, min_speed) == 16 && sizeof(lentavo_engine_limits) == 48,
              "lentavo_engine_limits has one layout everywhere");

namespace {

void NativeLimits(lentavo_engine_limits* limits)
{
    using lentavo::NativeStretcher;
    limits->min_sample_rate = NativeStretcher::kMinSampleRate;
    limits->max_sample_rate = NativeStretcher::kMaxSampleRate;
    limits->max_channels = NativeStretcher::kMaxChannels;
    limits->min_speed = NativeStretcher::kMinSpeed;
    limits->max_speed = NativeStretcher::kMaxSpeed;
    limits->min_stretch = NativeStretcher::kMinSpeed;
    limits->max_stretch = NativeStretcher::kMaxSpeed;
}

// The classic engine takes a rate whose advance, sequence / factor bytes,
// lies in [one sample, 2^31): the ends of that interval in each mode, the
// open ones moved to the nearest value inside.
void ClassicLimits(lentavo_engine_limits* limits)
{
    using lentavo::ClassicGeometry;
    constexpr double kSequence = ClassicGeometry::kSequenceBytes;
    constexpr double kShortestAdvance = ClassicGeometry::kBytesPerSample;
    constexpr double kAdvanceLimit = static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0;
    limits->min_sample_rate = ClassicGeometry::kSampleRate;
    limits->max_sample_rate = ClassicGeometry::kSampleRate;
    limits->max_channels = 1;
    limits->min_speed = kShortestAdvance / kSequence;
    limits->max_speed = std::nextafter(kAdvanceLimit / kSequence, 0.0);
    limits->min_stretch = std::nextafter(kSequence / kAdvanceLimit, 1.0);
    limits->max_stretch = kSequence / kShortestAdvance;
}

}  // namespace

extern "C" int32_t lentavo_engine_limits_for(int32_t engine, lentavo_engine_limits* limits)
{
    if (limits == nullptr) {
        return LENTAVO_ERR_BAD_ARGUMENT;
    }
    *limits = lentavo_engine_limits{};
    switch (engine) {
    case LENTAVO_ENGINE_NATIVE:
        NativeLimits(limits);
        return LENTAVO_OK;
    case LENTAVO_ENGINE_CLASSIC:
        ClassicLimits(limits);
        return LENTAVO_OK;
    default:
        return LENTAVO_ERR_UNSUPPORTED;
    }
}
