"""The report's tables for round-trip intelligibility and the stereo image,
and every measure's rank per speed (report.py calls these on its Report)."""

import math

import noise

# (metric, short name, digits shown, lower is better). Ranks compare the
# values as shown, so differences below the last digit tie; so do those the
# per-file figures cannot tell from noise (noise.py).
RANKED = [("lsd", "LSD", 2, True), ("tone", "tone", 1, False),
          ("roundtrip", "RT", 2, True), ("roundtrip_stoi", "STOI", 3, False)]
IMAGE = [("image_lag_mean", "lag mean (ms)", 3), ("image_lag_worst", "lag worst (ms)", 3),
         ("image_level_mean", "level mean (dB)", 2), ("image_level_worst", "level worst (dB)", 2)]


def _fmt(value, digits):
    return "fail" if math.isnan(value) else "%.*f" % (digits, value)


def stoi_section(report, rates, table, out):
    out.append("## 6. Round-trip intelligibility: STOI of speed S then 1/S against the input "
               "(each 384 ms segment at its own best lag; 1 is identity, higher is better)")
    for rate, label in rates:
        rows = []
        for engine in report.engines:
            cells, total = report.per_speed_means("roundtrip_stoi", engine, rate)
            rows.append([engine] + [_fmt(c, 3) for c in cells + [total]])
        out.append("### " + label)
        out.append(table(["engine"] + report.speeds + ["mean"], rows))


def worst_over_files(report, metric, engine, rate, speed):
    values = [v for _, v in report.m.get((metric, engine, rate, speed), [])]
    return float("nan") if not values or any(math.isnan(v) for v in values) else max(values)


def image_section(report, rates, table, out):
    out.append("## 7. Stereo image: error of the right channel's lag and level behind the left, "
               "per 100 ms window, against the input's (mean over windows and files; worst "
               "window of all files)")
    for rate, label in rates:
        if not any(report.m.get(("image_lag_mean", e, rate, s)) for e in report.engines
                   for s in report.speeds):
            continue
        for metric, name, digits in IMAGE:
            rows = []
            for engine in report.engines:
                if metric.endswith("worst"):
                    cells = [worst_over_files(report, metric, engine, rate, s) for s in report.speeds]
                    total = max(cells) if not any(math.isnan(c) for c in cells) else float("nan")
                else:
                    cells, total = report.per_speed_means(metric, engine, rate)
                rows.append([engine] + [_fmt(c, digits) for c in cells + [total]])
            out.append("### %s: %s" % (label, name))
            out.append(table(["engine"] + report.speeds + ["all"], rows))


def speed_ranks(report, rank, metric, digits, lower, rate, speed):
    """(rank by engine, the native engine's gap to the best or None). Every
    engine within the noise of the best, or equal to it as shown, is first;
    the others follow in order of their figures as shown."""
    shown = {e: round(report.cell(metric, e, rate, speed), digits) for e in report.engines}
    ranked = [e for e in report.engines if not math.isnan(shown[e])]
    if not ranked:
        return {}, None
    exact = {e: report.cell(metric, e, rate, speed) for e in ranked}
    best = (min if lower else max)(ranked, key=lambda e: exact[e])
    figures = {e: report.m.get((metric, e, rate, speed), []) for e in ranked}
    first = [e for e in ranked
             if shown[e] == shown[best] or noise.within_noise(figures[e], figures[best])]
    ranks = {e: 1.0 for e in first}
    rest = [e for e in ranked if e not in first]
    ranks.update({e: r + len(first) for e, r in rank(shown, rest, lower_is_better=lower).items()})
    gap = None
    if "native" in rest:
        mean, low, high = noise.difference_interval(figures["native"], figures[best])
        d = digits + 1
        gap = "%g vs %s's %g, %+.*f [%+.*f, %+.*f]" % (shown["native"], best, shown[best],
                                                       d, mean, d, low, d, high)
    return ranks, gap


def speed_rank_section(report, rates, table, rank, out):
    out.append("## Rank per measure per speed (1 is best). An engine ties for first when its "
               "figure equals the best engine's as shown or when the two cannot be told apart "
               "from noise: the 95 %% interval of the mean per-file difference, from a paired "
               "bootstrap over the files (tones for tone purity; %d resamples, fixed seed), "
               "includes 0. The others follow in order of their figures as shown, equal "
               "figures sharing a place. Each cell: " % noise.RESAMPLES
               + " · ".join(name for _, name, _, _ in RANKED))
    for rate, label in rates:
        ranks, behind = {}, []
        for metric, name, digits, lower in RANKED:
            for speed in report.speeds:
                ranks[(metric, speed)], gap = speed_ranks(report, rank, metric, digits, lower, rate,
                                                          speed)
                if gap:
                    behind.append("%s at %s (%s)" % (name, speed, gap))
        rows = [[e] + [" · ".join("%g" % ranks[(m, s)][e] if e in ranks[(m, s)] else "-"
                                  for m, _, _, _ in RANKED) for s in report.speeds]
                for e in report.engines]
        out.append("### " + label)
        out.append(table(["engine"] + report.speeds, rows))
        if "native" in report.engines:
            out.append("native behind the best beyond the noise (native vs best as shown, the "
                       "best engine, then native less best per file: mean [95 % interval]): "
                       + ("; ".join(behind) if behind else "nowhere"))
