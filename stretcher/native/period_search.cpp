// NativeStretcher: the period search. Of the lags in [periodMin, periodMax],
// the one whose input best matches the match span at a position; a longer
// lag, up to periodLong, only when it matches far better. A coarse pass on
// the coarse copy picks a few lags on each side of periodMax; a fine pass
// tries the lags around them.
#include <algorithm>

#include "native_design.h"
#include "native_search.h"
#include "native_stretcher.h"

namespace lentavo {

namespace {

// The best lag of one group and its key.
struct BestLag {
    std::int32_t lag = 0;  // 0 while none is found
    detail::MatchKey key;
};

}  // namespace

class NativeStretcher::PeriodSearch {
public:
    // Lags up to plong (at least periodMin) of the pattern at `at`, whose
    // input lies before `at`, or after it when `later`.
    PeriodSearch(const NativeStretcher& s, std::int64_t at, bool later, std::int32_t pmin, std::int32_t plong,
                 std::int32_t seeds)
        : input_(s),
          at_(at),
          later_(later),
          match_(s.geometry_.periodMatchFrames),
          pmin_(pmin),
          pmax_(std::min(s.geometry_.periodMaxFrames, plong)),
          plong_(plong),
          seedsShort_(seeds),
          percent_(s.geometry_.periodPercent)
    {
    }

    std::int32_t Choose()
    {
        // Coarse pass over every lag on the coarse copy, keeping the best few
        // up to periodMax and beyond it; the fine pass tries the lags around
        // each.
        const std::int64_t lo = later_ ? at_ + pmin_ : at_ - plong_;
        const std::int64_t hi = later_ ? at_ + plong_ : at_ - pmin_;
        CoarseWindow window;
        if (seedsShort_ > 0 && input_.FitCoarse(at_, match_, lo, hi, &window)) {
            TryAroundCoarseSeeds(window);
        } else {
            TryFine(pmin_, plong_);
        }
        if (short_.lag == 0 || long_.lag == 0) {
            return short_.lag > 0 ? short_.lag : long_.lag;
        }
        const NearlyAsGood acceptable = input_.NearlyAsGoodAs(short_.key, at_, match_, percent_ / 100.0);
        return acceptable(long_.key) ? long_.lag : short_.lag;
    }

private:
    // Keeps the better of the kept lag and this one; on a tie the shorter.
    // Taken without branches, since the outcomes are hard to predict.
    static void Consider(BestLag& kept, std::int32_t lag, const detail::Correlation& sc)
    {
        const detail::MatchKey key = detail::KeyOf(sc);
        const bool take = (kept.lag == 0) | detail::Outranks(key, kept.key, lag < kept.lag);
        kept.lag = take ? lag : kept.lag;
        kept.key.square = take ? key.square : kept.key.square;
        kept.key.weight = take ? key.weight : kept.key.weight;
    }

    // Every lag in [from, to] at the full rate.
    void TryFine(std::int32_t from, std::int32_t to)
    {
        from = std::max(from, pmin_);
        to = std::min(to, plong_);
        if (from > to) {
            return;
        }
        const std::int32_t n = to - from + 1;
        const std::int64_t first = later_ ? at_ + from : at_ - to;  // positions first .. first + n - 1
        input_.Correlate(at_, first, match_, n);
        // The best lag up to periodMax and the best beyond it: each of the
        // two takes its own run of the candidates, in their order.
        ConsiderRun(short_, from, std::min(to, pmax_), from, to);
        ConsiderRun(long_, std::max(from, pmax_ + 1), to, from, to);
    }

    // Lags lo to hi of the candidates just correlated for the lags from
    // `from` to `to`, into `best`, in the candidates' order. The best so far
    // is held in a local, so that no comparison waits on the store of the
    // one before.
    void ConsiderRun(BestLag& best, std::int32_t lo, std::int32_t hi, std::int32_t from, std::int32_t to) const
    {
        if (lo > hi) {
            return;
        }
        // Candidate j has lag from + j, or to - j where the lags count back.
        const bool later = later_;
        const std::int32_t jFirst = later ? lo - from : to - hi;
        const std::int32_t jLast = later ? hi - from : to - lo;
        const std::int64_t* cross = input_.cross;
        const std::int64_t* energies = input_.energies;
        BestLag kept = best;
        for (std::int32_t j = jFirst; j <= jLast; ++j) {
            Consider(kept, later ? from + j : to - j, detail::Correlation{cross[j], energies[j]});
        }
        best = kept;
    }

    // The lag of the window's candidate j.
    std::int32_t LagAt(const CoarseWindow& window, std::int32_t j) const
    {
        const std::int64_t p = window.PositionOf(window.first + j);
        return static_cast<std::int32_t>(later_ ? p - at_ : at_ - p);
    }

    // Lags rise or fall with j, so the lags up to periodMax are one run of
    // the window's candidates and the longer ones another: the first of the
    // second run (at least 1, at most the count), from the lag's line. The
    // candidate j lies at (window.first + j) step - shift.
    std::int32_t SecondRunStart(const CoarseWindow& window, bool shortFirst) const
    {
        const std::int64_t n = window.Count();
        std::int64_t split = n;  // the lags keep to one side of periodMax
        if (later_ && shortFirst) {
            // Rising: the first j whose position exceeds at + pmax.
            split = window.AtOrBefore(at_ + pmax_) + 1 - window.first;
        } else if (!later_ && !shortFirst) {
            // Falling: the first j whose position reaches at - pmax, the one
            // after the last before it.
            split = window.AtOrBefore(at_ - pmax_ - 1) + 1 - window.first;
        }
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(split, 1, std::max<std::int64_t>(n, 1)));
    }

    void TryAroundCoarseSeeds(const CoarseWindow& window)
    {
        constexpr int kMaxSeeds = 8;
        constexpr int kSeedsLong = 2;
        static_assert(kMaxSeeds <= detail::kMaxRanked, "a ranking lists at most kMaxRanked");
        const int keepShort = std::min(seedsShort_, kMaxSeeds - kSeedsLong);
        input_.CorrelateCoarse(window);
        const std::int32_t n = window.Count();
        const bool shortFirst = LagAt(window, 0) <= pmax_;
        const std::int32_t split = SecondRunStart(window, shortFirst);
        const std::int32_t shortFrom = shortFirst ? 0 : split;
        const std::int32_t shortTo = shortFirst ? split : n;
        const std::int32_t longFrom = shortFirst ? split : 0;
        const std::int32_t longTo = shortFirst ? n : split;
        // Indices of the best coarse candidates up to periodMax and beyond it, best first.
        std::int32_t shortRanked[kMaxSeeds];
        std::int32_t longRanked[kSeedsLong];
        const int countShort =
            input_.kernels.bestCandidates(input_.cross, input_.energies, shortFrom, shortTo, keepShort, shortRanked);
        const int countLong =
            input_.kernels.bestCandidates(input_.cross, input_.energies, longFrom, longTo, kSeedsLong, longRanked);
        // The coarse scores are done with: cross is free for the fine runs.
        std::int32_t found[kMaxSeeds];
        int total = 0;
        for (int k = 0; k < countShort; ++k) {
            found[total++] = LagAt(window, shortRanked[k]);
        }
        for (int k = 0; k < countLong; ++k) {
            found[total++] = LagAt(window, longRanked[k]);
        }
        const std::int32_t step = input_.step;
        for (int k = 0; k < total; ++k) {
            TryFine(found[k] - step + 1, found[k] + step - 1);
        }
    }

    const SearchInput input_;
    const std::int64_t at_;  // the pattern, match_ frames from here on
    const bool later_;       // lags count forwards from at_
    const std::int32_t match_;
    // Lags from pmin_ to pmax_, and a longer one up to plong_ if it matches
    // far better: its mismatch at most percent_ per cent of the other's.
    const std::int32_t pmin_;
    const std::int32_t pmax_;
    const std::int32_t plong_;
    const std::int32_t seedsShort_;  // coarse seeds up to pmax_
    const std::int32_t percent_;
    BestLag short_;  // the best lag up to periodMax
    BestLag long_;   // and beyond it
};

// The period at input position `at` at `speed`: of the lags in [periodMin
// (periodMinFar at 2x or more either way), periodMax],
// the one whose input (before `at`, or after it from speed 1 on) matches the
// match span from `at` on best; a longer lag, up to periodLong, only when it
// matches far better (a tone whose period is no whole number of frames finds
// a near-seamless lag only among several periods). 0 when no lag fits in the
// input kept.
std::int32_t NativeStretcher::ChoosePeriod(std::int64_t at, double speed)
{
    const bool later = speed >= 1.0;  // a period out: the lags count forwards
    const std::int32_t match = geometry_.periodMatchFrames;
    const bool far = speed >= kPeriodFarSpeed || speed * kPeriodFarSpeed <= 1.0;
    const std::int32_t pmin = far ? geometry_.periodMinFramesFar : geometry_.periodMinFrames;
    std::int32_t plong = geometry_.periodLongFrames;
    // The look-ahead holds every lag; these bounds only keep reads inside
    // the buffer: taking out a period reads two on, putting one in one on.
    // Where the output follows periods at every speed the look-ahead covers
    // the search only, and each later sequence's the part of the fade it
    // writes.
    const bool fadeAhead = geometry_.periodMode != NativePeriodMode::kAllSpeeds;
    if (later) {
        const std::int64_t fade = fadeAhead ? (bufEnd_ - at) / 2 : plong;
        plong = static_cast<std::int32_t>(std::min<std::int64_t>({plong, bufEnd_ - match - at, fade}));
    } else {
        const std::int64_t fade = fadeAhead ? bufEnd_ - at : plong;
        plong = static_cast<std::int32_t>(std::min<std::int64_t>({plong, at - std::max(keepFrom_, bufStart_), fade}));
    }
    if (plong < pmin || at + match > bufEnd_) {
        return 0;
    }
    // The lags' candidates, from the nearest to the furthest, and the span each is matched over.
    const std::int64_t first = later ? at + pmin : at - plong;
    const std::int64_t last = later ? at + plong : at - pmin;
    PrepareSearch(at, match, first, last + match);
    const std::int32_t seeds = !far && !later ? geometry_.periodSeedsSlow : geometry_.periodSeeds;
    return PeriodSearch(*this, at, later, pmin, plong, seeds).Choose();
}

}  // namespace lentavo
