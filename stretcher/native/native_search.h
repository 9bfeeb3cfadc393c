// What the native engine's splice and period searches share: the view of the
// gathered input they correlate, the coarse window that stands for a range of
// candidates on the coarse copy, and the test of a match nearly as good as
// the best. Part of the source tree only, never installed.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernels/native_kernels.h"
#include "native_stretcher.h"

namespace lentavo {

// Positions the coarse splice pass hands on to the fine pass, by rank (and,
// when nearer splices may win, two more: the nearest acceptable ones).
inline constexpr int kCoarseSeeds = 3;

// The coarse frames that stand for a search's candidates from lo to hi, whose
// pattern lies at the coarse frame nearest to it.
struct CoarseWindow {
    std::int32_t step = 1;     // frames per coarse frame
    std::int64_t nearest = 0;  // coarse frame nearest the pattern
    std::int32_t match = 1;    // coarse frames correlated per candidate
    std::int64_t shift = 0;    // coarse frame c stands for position c * step - shift
    std::int64_t first = 0;    // the candidates' coarse frames, first to last
    std::int64_t last = -1;

    std::int64_t PositionOf(std::int64_t c) const { return c * step - shift; }
    // The last coarse frame at or before position p: (p + shift) / step
    // rounded down.
    std::int64_t AtOrBefore(std::int64_t p) const
    {
        const std::int64_t scaled = p + shift;
        const std::int64_t q = scaled / step;
        return q * step > scaled ? q - 1 : q;
    }
    std::int32_t Count() const { return static_cast<std::int32_t>(last - first + 1); }
};

// Whether a candidate matches nearly as well as the best: its mismatch
// (1 - squared normalised correlation) at most `allowance` times the best's.
class NearlyAsGood {
public:
    NearlyAsGood(const detail::MatchKey& best, double patternEnergy, double allowance)
        : patternEnergy_(patternEnergy), floor_(1.0 - allowance * (1.0 - SquaredCorrelation(best, patternEnergy)))
    {
    }

    // A product on each side, so no division per candidate.
    bool operator()(const detail::MatchKey& c) const
    {
        return c.square >= floor_ * (c.weight * (patternEnergy_ + 1.0));
    }
    // A correlation of the wrong sign is ruled out first, without the
    // products: with a positive floor only a positive correlation clears it
    // (its right side is then above zero).
    bool operator()(const detail::Correlation& c) const
    {
        return !(c.cross <= 0 && floor_ > 0.0) && (*this)(detail::KeyOf(c));
    }

private:
    // The signed square of a candidate's normalised correlation with the
    // pattern, x |x| / ((energy + 1) (pattern energy + 1)): 1 for a perfect
    // match, 0 for none, -1 for an inverted one (the + 1 as in CompareMatch).
    // Integers below 2^50, exact in double; + - * / only, so every build
    // rounds the same way.
    static double SquaredCorrelation(const detail::MatchKey& c, double patternEnergy)
    {
        return c.square / (c.weight * (patternEnergy + 1.0));  // the key holds x |x| and energy + 1
    }

    double patternEnergy_;
    double floor_;  // the least squared correlation that counts
};

// The search samples and their coarse copy as one search sees them (once
// PrepareSearch has brought in what it reads), each indexed by stream
// position, with the scratch rows a pass fills.
struct NativeStretcher::SearchInput {
    explicit SearchInput(const NativeStretcher& s)
        : kernels(detail::ActiveNativeKernels()),
          samples(s.windowSamples_),
          patternSamples(s.patternSamples_),
          coarse(s.coarse_.get() - s.coarseStart_ * s.channels_),
          coarseStart(s.coarseStart_),
          coarseEnd(s.coarseEnd_),
          step(s.geometry_.coarseStep),
          channels(s.channels_),
          cross(s.crossScratch_.get()),
          energies(s.energyScratch_.get())
    {
    }

    // The coarse window for a pattern of `match` frames at `pattern` and the
    // candidates from lo to hi; false when there is no coarse copy, or it
    // holds not the pattern or none of the candidates.
    bool FitCoarse(std::int64_t pattern, std::int32_t match, std::int64_t lo, std::int64_t hi,
                   CoarseWindow* window) const
    {
        const std::int64_t nearest = (pattern + step / 2) / step;
        const std::int32_t coarseMatch = std::max(1, match / step);
        if (step <= 1 || nearest < coarseStart || nearest + coarseMatch > coarseEnd) {
            return false;
        }
        const std::int64_t shift = nearest * step - pattern;
        const std::int64_t first = std::max((lo + shift + step - 1) / step, coarseStart);
        const std::int64_t last = std::min((hi + shift) / step, coarseEnd - coarseMatch);
        *window = CoarseWindow{step, nearest, coarseMatch, shift, first, last};
        return first <= last;
    }

    // cross[j] and energies[j] for j < n: the `frames` frames at `pattern`
    // against those from first + j on.
    void Correlate(std::int64_t pattern, std::int64_t first, std::int32_t frames, std::int32_t n) const
    {
        kernels.correlateAndWeigh(patternSamples + pattern * channels, samples + first * channels, frames * channels,
                                  channels, n, cross, energies);
    }

    // The same on the coarse copy, for every candidate of the window.
    void CorrelateCoarse(const CoarseWindow& w) const
    {
        kernels.correlateAndWeigh(coarse + w.nearest * channels, coarse + w.first * channels, w.match * channels,
                                  channels, w.Count(), cross, energies);
    }

    detail::Correlation At(std::int64_t j) const { return detail::Correlation{cross[j], energies[j]}; }

    // What counts as nearly as good as `best` for the pattern of `frames`
    // frames at `pattern` (on the coarse copy: the window's).
    NearlyAsGood NearlyAsGoodAs(const detail::MatchKey& best, std::int64_t pattern, std::int32_t frames,
                                double allowance) const
    {
        return NearlyAsGood(best, EnergyOf(patternSamples + pattern * channels, frames), allowance);
    }
    NearlyAsGood NearlyAsGoodAs(const detail::MatchKey& best, const CoarseWindow& w, double allowance) const
    {
        return NearlyAsGood(best, EnergyOf(coarse + w.nearest * channels, w.match), allowance);
    }

    const detail::NativeKernels& kernels;
    const std::int16_t* samples;         // the candidates: stream frame f at samples + f * channels
    const std::int16_t* patternSamples;  // the pattern, indexed the same way
    const std::int16_t* coarse;          // coarse frame c at coarse + c * channels
    std::int64_t coarseStart;            // the coarse frames held: coarseStart to coarseEnd (exclusive)
    std::int64_t coarseEnd;
    std::int32_t step;
    std::int32_t channels;
    std::int64_t* cross;  // one pass's correlations
    std::int64_t* energies;

private:
    double EnergyOf(const std::int16_t* window, std::int32_t frames) const
    {
        std::int64_t energy = 0;
        kernels.windowEnergies(window, frames * channels, channels, 1, &energy);
        return static_cast<double>(energy);
    }
};

}  // namespace lentavo
