// Frame geometry of both engines, designed in time and turned into samples
// once, from the sample rate (the native engine's design in time stays with
// the engine; its sizes in frames are here).
//
// Durations are held in microseconds and converted with integer arithmetic
// (rounded to the nearest sample), so every build derives the same sizes.
#pragma once

#include <cstdint>

namespace lentavo {

// Samples per channel in `micros` microseconds at `sampleRate`, to the nearest.
constexpr std::int32_t SamplesFor(std::int32_t micros, std::int32_t sampleRate)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(micros) * sampleRate + 500000) / 1000000);
}

// The classic engine: 8 kHz mono 16-bit, fixed. Its frame buffer holds the
// seek window plus a sequence plus the overlap that follows it.
struct ClassicGeometry {
    static constexpr std::int32_t kSampleRate = 8000;
    static constexpr std::int32_t kBytesPerSample = 2;
    static constexpr std::int32_t kSequenceSamples = SamplesFor(15000, kSampleRate);  // emitted per frame
    static constexpr std::int32_t kOverlapSamples = SamplesFor(5000, kSampleRate);    // cross-fade and match
    static constexpr std::int32_t kSeekSamples = SamplesFor(12000, kSampleRate);      // splice positions tried
    static constexpr std::int32_t kBodySamples = kSequenceSamples + kOverlapSamples;
    static constexpr std::int32_t kFrameSamples = kSeekSamples + kBodySamples;

    static constexpr std::int32_t kSequenceBytes = kSequenceSamples * kBytesPerSample;
    static constexpr std::int32_t kOverlapBytes = kOverlapSamples * kBytesPerSample;
    static constexpr std::int32_t kSeekBytes = kSeekSamples * kBytesPerSample;
    static constexpr std::int32_t kBodyBytes = kBodySamples * kBytesPerSample;
    static constexpr std::int32_t kFrameBytes = kFrameSamples * kBytesPerSample;
};

static_assert(ClassicGeometry::kSequenceSamples == 120 && ClassicGeometry::kSequenceBytes == 240);
static_assert(ClassicGeometry::kOverlapSamples == 40 && ClassicGeometry::kOverlapBytes == 80);
static_assert(ClassicGeometry::kSeekSamples == 96 && ClassicGeometry::kSeekBytes == 192);
static_assert(ClassicGeometry::kBodyBytes == 320);
static_assert(ClassicGeometry::kFrameBytes == 512 && ClassicGeometry::kFrameSamples == 256);
static_assert(ClassicGeometry::kFrameBytes ==
              ClassicGeometry::kSeekBytes + ClassicGeometry::kSequenceBytes + ClassicGeometry::kOverlapBytes);
// The search tries every second position and sums every second sample.
static_assert(ClassicGeometry::kSeekSamples % 2 == 0 && ClassicGeometry::kOverlapSamples % 2 == 0);
// The largest offset found by the search still leaves room for sequence and
// overlap inside the frame.
static_assert(ClassicGeometry::kSeekBytes - 4 + ClassicGeometry::kBodyBytes <= ClassicGeometry::kFrameBytes);

// Where the native engine follows the input period by period (a cross-faded
// period put in or taken out whenever the output strays from the schedule)
// instead of splicing sequences.
enum class NativePeriodMode : std::int32_t {
    kOff = 0,               // splices at every speed
    kBelowNormalSpeed = 1,  // below speed 1
    kUpToFastestSpeed = 2,  // below speed 1, and above it up to 2.5
    kAllSpeeds = 3,         // at every speed but 1: no splice ever looks past a period or two
};

// The native engine's sizes at one sample rate, in frames, derived once from
// its design in time.
struct NativeGeometry {
    std::int32_t sampleRate = 0;
    std::int32_t sequenceFrames = 0;  // output frames per splice
    std::int32_t overlapFrames = 0;   // cross-fade length, at most sequenceFrames
    std::int32_t seekFrames = 0;      // splice positions lie within +-seekFrames of the nominal one
    std::int32_t matchFrames = 0;     // frames correlated per candidate
    std::int32_t coarseStep = 1;      // frames per coarse frame: the coarse pass tries every coarseStep-th position
    // A splice whose mismatch is within this many per cent of the best one's
    // wins if it lies nearer the nominal position; 0: the best wins.
    std::int32_t nearPercent = 0;
    NativePeriodMode periodMode = NativePeriodMode::kOff;
    std::int32_t periodMinFrames = 1;     // lags a period may have
    std::int32_t periodMinFramesFar = 1;  // the shortest at 2x or more either way (kPeriodFarSpeed)
    std::int32_t periodMaxFrames = 1;
    std::int32_t periodLongFrames = 1;   // at least periodMaxFrames: a longer lag, for a far better match
    std::int32_t periodPercent = 0;      // the longer lag's mismatch at most this many per cent of the other's
    std::int32_t periodMatchFrames = 1;  // frames correlated per lag
    std::int32_t periodSeeds = 0;        // lags the coarse pass hands to the fine pass; 0: every lag fine
    std::int32_t periodSeedsSlow = 0;    // the same for a period put in between half speed and speed 1
};

}  // namespace lentavo
