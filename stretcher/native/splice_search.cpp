// NativeStretcher: the splice search. Of the positions within the seek radius
// of the nominal one, the one whose input best matches the input that
// followed the previous sequence, or, where nearer splices may win, the
// nearest of those that match nearly as well. A coarse pass on the coarse copy
// picks a few seeds; a fine pass tries every position around them.
#include <algorithm>

#include "native_search.h"
#include "native_stretcher.h"

namespace lentavo {

namespace {

// The coarse pass's allowance for a nearer seed: twice the best mismatch,
// since coarse scores are rough.
constexpr double kCoarseNearFactor = 2.0;

}  // namespace

class NativeStretcher::SpliceSearch {
public:
    // Positions lo to hi, for the pattern at `tail`.
    SpliceSearch(const NativeStretcher& s, std::int64_t tail, std::int64_t nominal, std::int64_t lo, std::int64_t hi)
        : input_(s),
          tail_(tail),
          nominal_(nominal),
          lo_(lo),
          hi_(hi),
          match_(s.geometry_.matchFrames),
          nearPercent_(s.geometry_.nearPercent),
          tried_(s.candidates_.get()),
          room_(s.candidateRoom_),
          best_(lo)
    {
    }

    std::int64_t Choose()
    {
        // Coarse pass, on the coarse frames: every step-th position, keeping
        // the best few, since a voiced sound has several near-equal peaks (one
        // per pitch period) and the coarse grid may rank them wrongly; and,
        // when nearer splices may win, the nearest acceptable one on either
        // side of the nominal position.
        CoarseWindow window;
        if (input_.FitCoarse(tail_, match_, lo_, hi_, &window)) {
            RankCoarseSeeds(window);
            if (PreferNear() && seedCount_ > 0) {
                AddNearestAcceptableSeeds(window);
            }
        }
        // Fine pass: every position around each seed (the whole range without
        // a coarse pass), every frame.
        const std::int32_t step = input_.step;
        if (seedCount_ > 0) {
            for (int k = 0; k < seedCount_; ++k) {
                TryFine(std::max(lo_, seeds_[k] - step + 1), std::min(hi_, seeds_[k] + step - 1));
            }
        } else {
            TryFine(lo_, hi_);
        }
        if (!PreferNear() || !any_) {
            return best_;
        }
        return NearestAcceptable();
    }

private:
    bool PreferNear() const { return nearPercent_ > 0; }

    std::int64_t Distance(std::int64_t p) const { return p < nominal_ ? nominal_ - p : p - nominal_; }

    // The better match wins; on a tie the position nearer the nominal one.
    bool Better(const detail::MatchKey& c, std::int64_t p, const detail::MatchKey& d, std::int64_t q) const
    {
        const int order = detail::CompareKeys(c, d);
        return order > 0 || (order == 0 && Distance(p) < Distance(q));
    }

    // Better's answer without branches (detail::Outranks).
    bool BetterUnbranched(const detail::MatchKey& c, std::int64_t p, const detail::MatchKey& d, std::int64_t q) const
    {
        return detail::Outranks(c, d, Distance(p) < Distance(q));
    }

    // Ranks the window's candidates into the seeds, best first.
    void RankCoarseSeeds(const CoarseWindow& window)
    {
        input_.CorrelateCoarse(window);
        const std::int64_t first = window.first;
        const std::int64_t last = window.last;
        const std::int32_t candidates = window.Count();
        for (std::int64_t c = first; c <= last; ++c) {
            if (seedCount_ == kCoarseSeeds) {
                // The common case, no better than the seeds kept, screened
                // in bulk: only a candidate that may be is looked at here.
                c = first + input_.kernels.firstContender(input_.cross, input_.energies,
                                                          static_cast<std::int32_t>(c - first), candidates,
                                                          seedScores_[seedCount_ - 1]);
                if (c > last) {
                    break;
                }
            }
            const std::int64_t p = window.PositionOf(c);
            if (p < lo_ || p > hi_) {
                continue;
            }
            const detail::MatchKey sc = detail::KeyOf(input_.At(c - first));
            if (seedCount_ < kCoarseSeeds) {
                ListSeed(sc, p);
            } else if (Better(sc, p, seedScores_[kCoarseSeeds - 1], seeds_[kCoarseSeeds - 1])) {
                ReplaceLastSeed(sc, p);
            }  // else a tie that the distance decides against
        }
    }

    // While fewer than kCoarseSeeds are listed: in its place among them.
    void ListSeed(const detail::MatchKey& sc, std::int64_t p)
    {
        int at = seedCount_;
        while (at > 0 && Better(sc, p, seedScores_[at - 1], seeds_[at - 1])) {
            --at;
        }
        for (int k = seedCount_; k > at; --k) {
            seeds_[k] = seeds_[k - 1];
            seedScores_[k] = seedScores_[k - 1];
        }
        seeds_[at] = p;
        seedScores_[at] = sc;
        ++seedCount_;
    }

    // Better than the last seed: its place among the others, found from
    // every comparison at once (they have no side effects) and taken by
    // selection, since the outcomes are hard to predict.
    void ReplaceLastSeed(const detail::MatchKey& sc, std::int64_t p)
    {
        int at = kCoarseSeeds - 1;
        bool above = true;
        for (int k = kCoarseSeeds - 2; k >= 0; --k) {
            above = above & BetterUnbranched(sc, p, seedScores_[k], seeds_[k]);
            at -= above ? 1 : 0;
        }
        for (int k = kCoarseSeeds - 1; k >= 0; --k) {
            const bool shifted = k > at;
            seeds_[k] = shifted ? seeds_[k - (k > 0 ? 1 : 0)] : (k == at ? p : seeds_[k]);
            seedScores_[k] = shifted ? seedScores_[k - (k > 0 ? 1 : 0)] : (k == at ? sc : seedScores_[k]);
        }
    }

    // The nearest acceptable coarse candidate at or before the nominal
    // position and the one after it, as seeds too, unless ranked already.
    void AddNearestAcceptableSeeds(const CoarseWindow& window)
    {
        const std::int64_t first = window.first;
        const std::int64_t last = window.last;
        const NearlyAsGood acceptable = input_.NearlyAsGoodAs(seedScores_[0], window, kCoarseNearFactor);
        std::int64_t below = -1;
        std::int64_t above = -1;
        // Positions rise with c: search outwards from the nominal one on
        // each side and stop at the first acceptable. The test is the whole
        // product, with no branch on the correlation's sign (which gives the
        // same answer): the scan's one branch is then its end.
        auto acceptableAt = [&](std::int64_t c) {
            const std::int64_t p = window.PositionOf(c);
            return (p >= lo_) & (p <= hi_) & acceptable(detail::KeyOf(input_.At(c - first)));
        };
        // The last candidate at or before the nominal position (first - 1
        // when there is none).
        const std::int64_t split = std::max(first - 1, std::min(last, window.AtOrBefore(nominal_)));
        for (std::int64_t c = split; c >= first && below < 0; --c) {
            below = acceptableAt(c) ? window.PositionOf(c) : -1;
        }
        for (std::int64_t c = split + 1; c <= last && above < 0; ++c) {
            above = acceptableAt(c) ? window.PositionOf(c) : -1;
        }
        const int ranked = seedCount_;
        for (const std::int64_t p : {below, above}) {
            if (p >= 0 && std::find(seeds_, seeds_ + ranked, p) == seeds_ + ranked) {
                seeds_[seedCount_++] = p;
            }
        }
    }

    // Every position from `from` to `to`: the best so far, and each kept
    // for the choice of the nearest.
    void TryFine(std::int64_t from, std::int64_t to)
    {
        if (from > to) {
            return;
        }
        const auto n = static_cast<std::int32_t>(to - from + 1);
        input_.Correlate(tail_, from, match_, n);
        for (std::int64_t p = from; p <= to; ++p) {
            const detail::Correlation c = input_.At(p - from);
            const detail::MatchKey sc = detail::KeyOf(c);
            if (PreferNear() && triedCount_ < room_) {
                tried_[triedCount_] = SpliceCandidate{p, c.cross, c.energy};
                ++triedCount_;
            }
            if (!any_ || Better(sc, p, bestScore_, best_)) {
                best_ = p;
                bestScore_ = sc;
                any_ = true;
            }
        }
    }

    // Of the candidates within the allowance of the best, the nearest to the
    // nominal position; between equally near ones, the better.
    std::int64_t NearestAcceptable() const
    {
        const NearlyAsGood acceptable = input_.NearlyAsGoodAs(bestScore_, tail_, match_, 1.0 + nearPercent_ / 100.0);
        std::int64_t chosen = best_;
        detail::MatchKey chosenScore = bestScore_;
        for (std::int64_t k = 0; k < triedCount_; ++k) {
            const SpliceCandidate& kept = tried_[k];
            const std::int64_t p = kept.position;
            const detail::Correlation sc{kept.cross, kept.energy};
            if (Distance(p) > Distance(chosen) || !acceptable(sc)) {
                continue;
            }
            if (Distance(p) < Distance(chosen) || detail::CompareKeys(detail::KeyOf(sc), chosenScore) > 0) {
                chosen = p;
                chosenScore = detail::KeyOf(sc);
            }
        }
        return chosen;
    }

    const SearchInput input_;
    const std::int64_t tail_;  // the pattern: the input that followed the previous sequence
    const std::int64_t nominal_;
    // The positions tried, around the nominal one.
    const std::int64_t lo_;
    const std::int64_t hi_;
    const std::int32_t match_;        // frames correlated
    const std::int32_t nearPercent_;  // allowance for a nearer splice
    SpliceCandidate* const tried_;    // the fine pass's candidates, room_ at most
    const std::int64_t room_;
    std::int64_t triedCount_ = 0;

    // The coarse pass's seeds: the best kCoarseSeeds, best first, with their
    // scores, then the nearest acceptable ones.
    std::int64_t seeds_[kCoarseSeeds + 2] = {};
    detail::MatchKey seedScores_[kCoarseSeeds];
    int seedCount_ = 0;

    std::int64_t best_;
    detail::MatchKey bestScore_;
    bool any_ = false;
};

std::int64_t NativeStretcher::ChooseSplice(std::int64_t tail, std::int64_t nominal)
{
    const std::int32_t w = geometry_.seekFrames;
    const std::int64_t reach = std::max(geometry_.sequenceFrames, geometry_.matchFrames);
    std::int64_t hi = std::min(nominal + w, bufEnd_ - reach);
    std::int64_t lo = std::max(nominal - w, keepFrom_);
    if (lo > hi) {
        hi = lo;  // nothing before keepFrom_ is kept
    }
    if (tail >= lo && tail <= hi) {
        return tail;  // the seamless continuation matches perfectly
    }
    PrepareSearch(tail, geometry_.matchFrames, lo, hi + geometry_.matchFrames);
    return SpliceSearch(*this, tail, nominal, lo, hi).Choose();
}

}  // namespace lentavo
