"""Prints the harness's tables as Markdown.

  report.py MEASUREMENTS.tsv THROUGHPUT.tsv SPEEDS ENGINES... [--note TEXT]...

MEASUREMENTS comes from score.py, THROUGHPUT from throughput.sh; SPEEDS is
comma-separated. Each --note becomes a line under the title.
"""

import math
import sys
from collections import defaultdict

import rank_tables

RATES = [("8k", "8 kHz mono"), ("16k", "16 kHz mono"), ("44k", "44.1 kHz stereo"),
         ("48k", "48 kHz stereo, right 0.25 ms late")]
TONES = ["150", "440", "1000"]
BASELINE = "soundstretch"  # the throughput targets are set against SoundTouch


def mean(values):
    values = [v for v in values if not math.isnan(v)]
    return sum(values) / len(values) if values else float("nan")


def all_or_nan(values):
    """Mean, or nan when any value is missing: a failed file fails the cell."""
    return float("nan") if not values or any(math.isnan(v) for v in values) else mean(values)


def load(path):
    data = defaultdict(list)
    with open(path) as f:
        for line in f:
            metric, engine, rate, speed, item, value = line.rstrip("\n").split("\t")
            data[(metric, engine, rate, speed)].append((item, float(value)))
    return data


def load_throughput(path):
    """(whole command, start-up subtracted) throughput in × real time, by
    (engine, rate, speed). The second is the extra audio of the long run over
    the short one, divided by the extra time it took."""
    whole, net = {}, {}
    with open(path) as f:
        for line in f:
            engine, rate, speed, long_s, long_t, short_s, short_t = \
                (float(v) if i > 2 else v for i, v in enumerate(line.rstrip("\n").split("\t")))
            key = (engine, rate, speed)
            whole[key] = long_s / long_t if long_t > 0 else float("nan")
            extra = long_t - short_t
            net[key] = (long_s - short_s) / extra if extra > 0 else float("nan")
    return whole, net


def fmt(value, digits):
    if math.isnan(value):
        return "fail"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return "%.*f" % (digits, value)


def fmt_speed(value):
    if math.isnan(value):
        return "fail"
    return "%.0f" % value if value >= 100 else "%.1f" % value


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


class Report:
    def __init__(self, measurements, throughput, speeds, engines):
        self.m = measurements
        self.t = throughput
        self.speeds = speeds
        self.engines = engines

    def cell(self, metric, engine, rate, speed, item=None):
        values = [v for i, v in self.m.get((metric, engine, rate, speed), []) if item in (None, i)]
        return all_or_nan(values)

    def per_speed_means(self, metric, engine, rate):
        cells = [self.cell(metric, engine, rate, s) for s in self.speeds]
        return cells, all_or_nan(cells)

    def distance_section(self, title, metric, out):
        out.append("## " + title)
        for rate, label in RATES:
            rows = []
            for engine in self.engines:
                cells, total = self.per_speed_means(metric, engine, rate)
                rows.append([engine] + [fmt(c, 2) for c in cells] + [fmt(total, 2)])
            out.append("### " + label)
            out.append(table(["engine"] + self.speeds + ["mean"], rows))

    def tone_section(self, out):
        out.append("## 2. Tone purity (dB, higher is better)")
        for rate, label in RATES:
            rows = []
            for engine in self.engines:
                cells, total = self.per_speed_means("tone", engine, rate)
                tones = [all_or_nan([self.cell("tone", engine, rate, s, f) for s in self.speeds])
                         for f in TONES]
                rows.append([engine] + [fmt(c, 1) for c in cells + tones] + [fmt(total, 1)])
            out.append("### " + label)
            out.append(table(["engine"] + self.speeds + [f + " Hz" for f in TONES] + ["mean"],
                             rows))

    def duration_section(self, out):
        out.append("## 4. Duration accuracy (mean |error| in % of input / speed, "
                   "and in samples; largest |error| in samples)")
        for rate, label in RATES:
            rows = []
            for engine in self.engines:
                row = [engine]
                worst = 0.0
                for s in self.speeds:
                    pct = [abs(v) for _, v in self.m.get(("duration_pct", engine, rate, s), [])]
                    smp = [abs(v) for _, v in self.m.get(("duration_samples", engine, rate, s), [])]
                    p, n = all_or_nan(pct), all_or_nan(smp)
                    row.append("fail" if math.isnan(p) else "%.3f%% / %.0f" % (p, n))
                    worst = max([worst] + smp)
                row.append(fmt(worst, 0))
                rows.append(row)
            out.append("### " + label)
            out.append(table(["engine"] + self.speeds + ["max samples"], rows))

    def throughput_table(self, title, data, out, relative=False):
        out.append("## " + title)
        for rate, label in RATES:
            if not any(key[1] == rate for key in data):
                continue
            rows = []
            for engine in self.engines:
                cells = [data.get((engine, rate, s), float("nan")) for s in self.speeds]
                if relative:
                    cells = [c / data.get((BASELINE, rate, s), float("nan"))
                             for c, s in zip(cells, self.speeds)]
                    shown = [fmt(c, 2) for c in cells + [all_or_nan(cells)]]
                else:
                    shown = [fmt_speed(c) for c in cells + [all_or_nan(cells)]]
                rows.append([engine] + shown)
            out.append("### " + label)
            out.append(table(["engine"] + self.speeds + ["mean"], rows))

    def throughput_section(self, out):
        whole, net = self.t
        self.throughput_table("5. Throughput (× real time, whole command, fastest of the runs)",
                              whole, out)
        self.throughput_table("5b. Throughput without start-up (× real time: the long run "
                              "less the 1 s run)", net, out)
        if BASELINE in self.engines:
            self.throughput_table("5c. Throughput without start-up, relative to %s"
                                  % BASELINE, net, out, relative=True)

    def rank_section(self, out):
        out.append("## Average rank over metrics 1-3 (1 is best)")
        for rate, label in RATES:
            lsd = {e: self.per_speed_means("lsd", e, rate)[1] for e in self.engines}
            tone = {e: self.per_speed_means("tone", e, rate)[1] for e in self.engines}
            rt = {e: self.per_speed_means("roundtrip", e, rate)[1] for e in self.engines}
            ranked = [e for e in self.engines
                      if not any(math.isnan(d[e]) for d in (lsd, tone, rt))]
            ranks = [rank(lsd, ranked, lower_is_better=True),
                     rank(tone, ranked, lower_is_better=False),
                     rank(rt, ranked, lower_is_better=True)]
            average = {e: sum(r[e] for r in ranks) / 3.0 for e in ranked}
            rows = [[e] + ["%g" % r[e] for r in ranks] + ["%.2f" % average[e]]
                    for e in sorted(ranked, key=lambda e: (average[e], self.engines.index(e)))]
            rows += [[e, "-", "-", "-", "not ranked (a failure)"]
                     for e in self.engines if e not in ranked]
            out.append("### " + label)
            out.append(table(["engine", "1. LSD", "2. tone", "3. round trip", "average"], rows))

    def render(self, notes):
        out = ["# Quality harness results", "\n".join("- " + n for n in notes)]
        self.distance_section("1. Log-spectral distance to the ideal (dB, lower is better)",
                              "lsd", out)
        self.tone_section(out)
        self.distance_section("3. Round trip: speed S, then 1/S, against the input "
                              "(dB, lower is better)", "roundtrip", out)
        self.duration_section(out)
        self.throughput_section(out)
        rank_tables.stoi_section(self, RATES, table, out)
        rank_tables.image_section(self, RATES, table, out)
        self.rank_section(out)
        rank_tables.speed_rank_section(self, RATES, table, rank, out)
        return "\n\n".join(out) + "\n"


def rank(values, engines, lower_is_better):
    """Rank 1 for the best; engines that tie share the mean of their places."""
    order = sorted(engines, key=lambda e: values[e] if lower_is_better else -values[e])
    result = {}
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
            j += 1
        for e in order[i:j + 1]:
            result[e] = (i + j) / 2.0 + 1.0
        i = j + 1
    return result


def split_notes(args):
    """(the arguments without their --note TEXT pairs, the texts)."""
    args = list(args)
    notes = []
    while "--note" in args:
        k = args.index("--note")
        notes.append(args[k + 1])
        del args[k:k + 2]
    return args, notes


def main():
    args, notes = split_notes(sys.argv[1:])
    measurements, throughput = load(args[0]), load_throughput(args[1])
    speeds, engines = args[2].split(","), args[3:]
    sys.stdout.write(Report(measurements, throughput, speeds, engines).render(notes))


if __name__ == "__main__":
    main()
