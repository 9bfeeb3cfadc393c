"""Prints the music and noise conditions' tables as Markdown.

  music_report.py MUSIC.tsv SPEEDS ENGINES... [--note TEXT]...

MUSIC.tsv comes from music_score.py. A cell's best value among the engines
(not the ideal) is in bold.
"""

import math
import sys

from report import all_or_nan, fmt, load, split_notes, table

# (metric, condition, item filter, title, digits, lower is better)
SECTIONS = []
for _chord, _label in (("chord-a2", "A2 C#3 E3"), ("chord-a3", "A3 C#4 E4"), ("chord-d3m", "D3 F3 A3"),
                       ("chord-g2-7", "G2 B2 D3 F3")):
    SECTIONS += [
        ("warble", "alone", _chord, "Warble on a triangle chord, %s: per-partial level ripple "
         "(dB, lower is better)" % _label, 2, True),
        ("purity", "alone", _chord, "Chord purity, %s: energy within ±15 Hz of the partials over the rest "
         "(dB, higher is better)" % _label, 1, False),
        ("lsd", "alone", _chord, "Log-spectral distance, the triangle chord %s alone (dB, lower is better)"
         % _label, 2, True),
    ]
SECTIONS += [
    ("lsd", "alone", "pad", "Log-spectral distance, a synthesised bed of chords (dB, lower is better)", 2,
     True),
    ("lsd", "alone", "track", "Log-spectral distance, real music alone: asc-music excerpts "
     "(dB, lower is better)", 2, True),
    ("lsd", "bed", None, "Speech over a music bed: log-spectral distance (dB, lower is better)", 2, True),
    ("roundtrip", "bed", None, "Speech over a music bed: round trip (dB, lower is better)", 2, True),
    ("stoi", "bed", None, "Speech over a music bed: round-trip STOI (higher is better)", 3, False),
    ("lsd", "call", None, "Call noise (babble and pink noise): log-spectral distance (dB, lower is better)",
     2, True),
    ("roundtrip", "call", None, "Call noise: round trip (dB, lower is better)", 2, True),
    ("stoi", "call", None, "Call noise: round-trip STOI (higher is better)", 3, False),
]


def render(data, speeds, engines, notes):
    out = ["# Music and noise conditions", "\n".join("- " + n for n in notes)]
    for number, (metric, condition, item, title, digits, lower) in enumerate(SECTIONS, 1):
        def cell(engine, speed):
            values = [v for i, v in data.get((metric, engine, condition, speed), [])
                      if item is None or i.startswith(item)]
            return all_or_nan(values)

        shown = [e for e in ["ideal"] + engines if any((metric, e, condition, s) in data for s in speeds)]
        if not shown:
            continue
        cells = {e: [cell(e, s) for s in speeds] for e in shown}
        for e in shown:
            cells[e].append(all_or_nan(cells[e]))
        best = []
        for k in range(len(speeds) + 1):
            values = [cells[e][k] for e in shown if e != "ideal" and not math.isnan(cells[e][k])]
            best.append((min if lower else max)(values) if values else float("nan"))
        rows = []
        for e in shown:
            row = [e]
            for k, c in enumerate(cells[e]):
                text = fmt(c, digits)
                row.append("**%s**" % text if e != "ideal" and c == best[k] else text)
            rows.append(row)
        out.append("## M%d. %s" % (number, title))
        out.append(table(["engine"] + speeds + ["mean"], rows))
    return "\n\n".join(out) + "\n"


def main():
    args, notes = split_notes(sys.argv[1:])
    sys.stdout.write(render(load(args[0]), args[1].split(","), args[2:], notes))


if __name__ == "__main__":
    main()
