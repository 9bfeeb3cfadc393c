// The native engine's design in time and the geometry it gives at a sample
// rate. Part of the source tree only, never installed: a host always gets the
// chosen design; tuning and its tests try others through NativeStretcherHooks
// (native_stretcher_hooks.h).
#pragma once

#include <cstdint>

#include "frame_geometry.h"

namespace lentavo {

// Above this speed the output splices even where it may follow periods: one
// period out per period written no longer keeps up.
inline constexpr double kPeriodFastestSpeed = 2.5;

// At this speed or more, or its inverse or less, the shortest period is
// periodMinFar: the same for a stretch and its inverse, so that the faster
// pass finds the periods the slower one put in.
inline constexpr double kPeriodFarSpeed = 2.0;

// Each output sequence starts with a cross-fade from the input that followed
// the previous sequence into the input at the chosen splice position; the
// splice is searched within +-seek of the position the speed calls for, by
// matching the `match` span that follows the previous sequence.
//
// The defaults are the design chosen with the quality harness
// (bench/native_design.md): a seek of +-10 ms offers a sustained tone a lag
// close to a whole number of its periods, and the nearest of the splices
// within 35 % of the best match keeps speech closest to its own timing. From
// 0.1 to 2.5 the output follows periods (4 to 20 ms, 25 ms for a lag ten
// times better, matched over 7.5 ms; at least 7 ms at 2x or more either way,
// where longer repeated units keep the spectrum closer), so that a slowed
// copy sped up again loses what the slowing put in.
struct NativeDesign {
    std::int32_t sequenceMicros = 10000;  // output per splice: shorter follows pitch changes, longer splices less
    std::int32_t overlapMicros = 10000;   // cross-fade: longer is smoother, shorter smears less
    std::int32_t seekMicros = 10000;      // search radius: spans pitch periods; wider drifts the rhythm more
    std::int32_t matchMicros = 10000;     // correlated span after the previous sequence
    std::int32_t coarseRate = 4000;       // sample rate the coarse search pass works at
    // A candidate whose mismatch (1 - squared normalised correlation) is within
    // this many per cent of the best one's wins if it lies nearer the nominal
    // position: keeps the rhythm, where speech offers several near-equal
    // splices; a tone's one seamless lag still wins alone. 0: the best wins.
    std::int32_t nearPercent = 35;
    // Where the output follows the input period by period instead: a
    // cross-faded repeat of one period (the lag in [periodMin, periodMax] that
    // matches best; a longer one up to periodLong only if its mismatch is at
    // most periodPercent per cent of that one's, as a tone's whole number of
    // periods is) goes in whenever the output runs ahead of the schedule, or
    // one comes out when it falls behind. A slowed pass's repeats are then
    // whole periods that a faster pass finds and takes out again.
    NativePeriodMode periodMode = NativePeriodMode::kUpToFastestSpeed;
    std::int32_t periodMinMicros = 4000;
    std::int32_t periodMinFarMicros = 7000;  // the shortest at kPeriodFarSpeed or more either way
    std::int32_t periodMaxMicros = 20000;
    std::int32_t periodLongMicros = 25000;
    std::int32_t periodPercent = 10;
    std::int32_t periodMatchMicros = 7500;  // span correlated per lag
    // Lags up to periodMax the coarse pass hands to the fine pass (two more
    // beyond it); 0, or no coarse copy: every lag at the full rate.
    std::int32_t periodSeeds = 3;
    // Up to periodSlowSeedsMaxRate, where a coarse frame is two frames, the
    // periods put in between half speed and speed 1 get more seeds: the
    // speed-up back then finds and takes out the very periods put in.
    std::int32_t periodSeedsSlow = 6;
    std::int32_t periodSlowSeedsMaxRate = 8000;
};

// The design of a low-latency stream: an onset at the start of a 10 ms
// block is in the output by the end of the second block after it, at every
// rate and speed. It follows periods at every speed but 1, in sequences of
// one frame or a few (the schedule's step, not an audible unit: the input a
// sequence spans at speed 10 counts in the look-ahead), and once a speed has
// settled its look-ahead is what that speed reads (SettledLookahead): taking
// a period out a period and a match span on, putting one in a match span on.
// Right after a rate change it is the most any settled speed reads, under
// 20 ms, and what the change left under way is worked off within it.
// Periods of 4 to 12.5 ms (80 Hz), matched over 5 ms, are the longest that
// fit at 8 kHz and speed 10; on the quality harness they beat sonic at 8 and
// 16 kHz, where periods up to 6 or 8.75 ms did not (bench/native_design.md).
constexpr NativeDesign LowLatencyNativeDesign()
{
    NativeDesign d;
    d.sequenceMicros = 125;
    d.overlapMicros = 125;
    d.seekMicros = 2500;
    d.matchMicros = 5000;
    d.periodMode = NativePeriodMode::kAllSpeeds;
    d.periodMinMicros = 4000;
    d.periodMaxMicros = 12500;
    d.periodLongMicros = 12500;
    d.periodMatchMicros = 5000;
    // As measured: the same shortest period and seeds at every speed.
    d.periodMinFarMicros = d.periodMinMicros;
    d.periodSeedsSlow = d.periodSeeds;
    return d;
}

// A shortest period of at least one frame and at most the longest.
constexpr std::int32_t PeriodMinWithin(std::int32_t frames, std::int32_t periodMax)
{
    return frames < 1 ? 1 : (frames > periodMax ? periodMax : frames);
}

constexpr NativeGeometry NativeGeometryFor(std::int32_t sampleRate, const NativeDesign& design = NativeDesign{})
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
    g.periodMinFramesFar = PeriodMinWithin(SamplesFor(design.periodMinFarMicros, sampleRate), g.periodMaxFrames);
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
    g.periodSeedsSlow = g.periodSeeds;
    if (sampleRate <= design.periodSlowSeedsMaxRate) {
        g.periodSeedsSlow = design.periodSeedsSlow < 0 || g.coarseStep <= 1 ? 0 : design.periodSeedsSlow;
    }
    return g;
}

// Where the output follows periods at every speed, the furthest the
// continuation can lead the schedule: a period taken out ends two periods on
// from where its fade started, whatever the speed (at speed 1, a splice's
// radius and a sequence).
constexpr std::int64_t NativeLeadFrames(const NativeGeometry& g)
{
    return 2 * static_cast<std::int64_t>(g.periodLongFrames) + g.seekFrames + g.sequenceFrames + 2;
}

static_assert(NativeGeometryFor(8000).sequenceFrames == 80);
static_assert(NativeGeometryFor(44100).sequenceFrames == 441);
static_assert(NativeGeometryFor(8000).overlapFrames <= NativeGeometryFor(8000).sequenceFrames);

}  // namespace lentavo
