// Frame geometry of both engines, designed in time and turned into samples
// once, from the sample rate.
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

// The native engine, in time. Each output sequence starts with a cross-fade
// from the input that followed the previous sequence into the input at the
// chosen splice position; the splice is searched within +-seek of the
// position the speed calls for, by matching the `match` span that follows the
// previous sequence.
struct NativeDesign {
    std::int32_t sequenceMicros;  // output per splice: shorter follows pitch changes, longer splices less
    std::int32_t overlapMicros;   // cross-fade: longer is smoother, shorter smears less
    std::int32_t seekMicros;      // search radius: spans pitch periods; wider drifts the rhythm more
    std::int32_t matchMicros;     // correlated span after the previous sequence
    std::int32_t coarseRate;      // sample rate the coarse search pass works at
    // A candidate whose mismatch (1 - squared normalised correlation) is within
    // this many per cent of the best one's wins if it lies nearer the nominal
    // position: keeps the rhythm, where speech offers several near-equal
    // splices; a tone's one seamless lag still wins alone. 0: the best wins.
    std::int32_t nearPercent = 0;
    // Below speed 1 (mode 1), and from 1 up to kPeriodFastestSpeed as well
    // (mode 2), the output follows the input period by period instead: a
    // cross-faded repeat of one period (the lag in [periodMin, periodMax] that
    // matches best; a longer one up to periodLong only if its mismatch is at
    // most periodPercent per cent of that one's, as a tone's whole number of
    // periods is) goes in
    // whenever the output runs ahead of the schedule, or one comes out when it
    // falls behind. A slowed pass's repeats are then whole periods that a
    // faster pass finds and takes out again. 0: splices only.
    std::int32_t periodMode = 0;
    std::int32_t periodMinMicros = 4000;
    std::int32_t periodMaxMicros = 20000;
    std::int32_t periodLongMicros = 25000;
    std::int32_t periodPercent = 10;
    std::int32_t periodMatchMicros = 7500;  // span correlated per lag
    // Lags up to periodMax the coarse pass hands to the fine pass (two more
    // beyond it); 0, or no coarse copy: every lag at the full rate.
    std::int32_t periodSeeds = 3;
};

// Chosen with the quality harness (bench/native_design.md): a seek of +-10 ms
// offers a sustained tone a lag close to a whole number of its periods, and
// the nearest of the splices within 35 % of the best match keeps speech closest
// to its own timing. From 0.1 to 2.5 the output follows periods (4 to 20 ms,
// 25 ms for a lag ten times better, matched over 7.5 ms), so that a slowed
// copy sped up again loses what the slowing put in.
inline constexpr NativeDesign kNativeDesign{10000, 10000, 10000, 10000, 4000, 35, 2, 4000, 20000, 25000, 10, 7500, 3};

struct NativeGeometry {
    std::int32_t sampleRate = 0;
    std::int32_t sequenceFrames = 0;  // output frames per splice
    std::int32_t overlapFrames = 0;   // cross-fade length, at most sequenceFrames
    std::int32_t seekFrames = 0;      // splice positions lie within +-seekFrames of the nominal one
    std::int32_t matchFrames = 0;     // frames correlated per candidate
    std::int32_t coarseStep = 1;      // frames per coarse frame: the coarse pass tries every coarseStep-th position
    std::int32_t nearPercent = 0;     // as in NativeDesign
    std::int32_t periodMode = 0;      // as in NativeDesign
    std::int32_t periodMinFrames = 1;
    std::int32_t periodMaxFrames = 1;
    std::int32_t periodLongFrames = 1;  // at least periodMaxFrames
    std::int32_t periodPercent = 0;
    std::int32_t periodMatchFrames = 1;
    std::int32_t periodSeeds = 0;
};

constexpr NativeGeometry NativeGeometryFor(std::int32_t sampleRate, const NativeDesign& design = kNativeDesign)
{
    NativeGeometry g;
    g.sampleRate = sampleRate;
    g.sequenceFrames = SamplesFor(design.sequenceMicros, sampleRate);
    g.overlapFrames = SamplesFor(design.overlapMicros, sampleRate);
    if (g.overlapFrames > g.sequenceFrames) {
        g.overlapFrames = g.sequenceFrames;
    }
    g.seekFrames = SamplesFor(design.seekMicros, sampleRate);
    g.matchFrames = SamplesFor(design.matchMicros, sampleRate);
    const std::int32_t step = design.coarseRate > 0 ? (sampleRate + design.coarseRate / 2) / design.coarseRate : 1;
    g.coarseStep = step < 1 ? 1 : step;
    g.nearPercent = design.nearPercent < 0 ? 0 : design.nearPercent;
    g.periodMode = design.periodMode;
    g.periodMinFrames = SamplesFor(design.periodMinMicros, sampleRate);
    if (g.periodMinFrames < 1) {
        g.periodMinFrames = 1;
    }
    g.periodMaxFrames = SamplesFor(design.periodMaxMicros, sampleRate);
    if (g.periodMaxFrames < g.periodMinFrames) {
        g.periodMaxFrames = g.periodMinFrames;
    }
    g.periodLongFrames = SamplesFor(design.periodLongMicros, sampleRate);
    if (g.periodLongFrames < g.periodMaxFrames) {
        g.periodLongFrames = g.periodMaxFrames;
    }
    g.periodPercent = design.periodPercent < 0 ? 0 : design.periodPercent;
    g.periodMatchFrames = SamplesFor(design.periodMatchMicros, sampleRate);
    if (g.periodMatchFrames < 1) {
        g.periodMatchFrames = 1;
    }
    g.periodSeeds = design.periodSeeds < 0 || g.coarseStep <= 1 ? 0 : design.periodSeeds;
    return g;
}

static_assert(NativeGeometryFor(8000).sequenceFrames == 80);
static_assert(NativeGeometryFor(44100).sequenceFrames == 441);
static_assert(NativeGeometryFor(8000).overlapFrames <= NativeGeometryFor(8000).sequenceFrames);

}  // namespace lentavo
