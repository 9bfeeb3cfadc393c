"""The report's tables for round-trip intelligibility and the stereo image,
and every measure's rank per speed (report.py calls these on its Report)."""

import math

# (metric, short name, digits shown, lower is better). Ranks compare the
# values as shown, so differences below the last digit (the harness's noise)
# tie.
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


def speed_rank_section(report, rates, table, rank, out):
    out.append("## Rank per measure per speed (1 is best; values compared as shown in the "
               "tables, so equal figures tie). Each cell: "
               + " · ".join(name for _, name, _, _ in RANKED))
    for rate, label in rates:
        ranks, behind = {}, []
        for metric, name, digits, lower in RANKED:
            for speed in report.speeds:
                values = {e: round(report.cell(metric, e, rate, speed), digits) for e in report.engines}
                ranked = [e for e in report.engines if not math.isnan(values[e])]
                ranks[(metric, speed)] = rank(values, ranked, lower_is_better=lower)
                best = (min if lower else max)(values[e] for e in ranked) if ranked else None
                if "native" in ranked and values["native"] != best:
                    behind.append("%s at %s (%g vs %g)" % (name, speed, values["native"], best))
        rows = [[e] + [" · ".join("%g" % ranks[(m, s)][e] if e in ranks[(m, s)] else "-"
                                  for m, _, _, _ in RANKED) for s in report.speeds]
                for e in report.engines]
        out.append("### " + label)
        out.append(table(["engine"] + report.speeds, rows))
        if "native" in report.engines:
            out.append("native behind the best: " + (", ".join(behind) if behind else "nowhere"))
