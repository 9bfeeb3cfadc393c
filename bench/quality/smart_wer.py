#!/usr/bin/python3
"""Word error rate of smart speed at equal duration, with intervals:
    smart_wer.py WORK TOOL [--jobs N] [--setting="OPTIONS"]...
WORK is a scratch directory, TOOL the lentavo tool; each --setting is one
set of pause shortening options measured (default "--smart").

smart_speed.py's word error rates come from a dozen short sentences, where
the recogniser's errors swing by several points with small changes of
length. This measure takes more material and says how far to trust it:
  - every recording of pocketsphinx-testdata (the LibriVox sentences, the
    cards, the raw utterances) and the speech of codec2-examples, as they
    are and joined in threes with 1 to 2 s of their own room noise between;
  - each at speeds 1.0 and 1.5 and at 4 % either side of each (the
    recogniser's swings with length average out over the three);
  - references: the transcripts where pocketsphinx-testdata has them, else
    the recogniser's own words on the input;
  - totals are word errors over reference words; the 95 % intervals of the
    differences (smart minus uniform, smart minus sox's chain) come from
    2000 bootstrap draws of whole recordings.
Items are split in two halves, "dev" (codec2, 8 kHz) and "test"
(pocketsphinx, 16 kHz), so that settings chosen on one are checked on the
other; both and their union are printed.
"""
import argparse
import multiprocessing
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smart_speed import (SPHINX, Recogniser, duration, lentavo, long_pause_material, sox_chain,  # noqa: E402
                         word_errors)

CODEC2 = "/usr/share/codec2/raw"
# Speech among codec2-examples' recordings (the rest are modem frames and
# sines); hts holds hts1a and hts2a, so only it is taken.
CODEC2_SPEECH = ("big_dog", "cq_ref", "cross", "forig", "g3plx", "hts", "kristoff", "mmt1", "morig", "ve9qrp_10s",
                 "vk5qi")
SPEEDS = (1.0, 1.5)
JITTER = (0.96, 1.0, 1.04)
KINDS = ("smart", "uniform", "sox")
GROUP = 3
DRAWS = 2000


def prepare(work):
    """The recordings as 16-bit mono WAV; returns [(name, half, path,
    reference words or None)]."""
    out = os.path.join(work, "material")
    os.makedirs(out, exist_ok=True)
    items = []

    def convert(name, half, args, words=None):
        path = os.path.join(out, name + ".wav")
        if not os.path.exists(path):
            subprocess.run(["sox", "-D", *args, "-b", "16", path, "channels", "1"], check=True)
        items.append((name, half, path, words))

    for name in CODEC2_SPEECH:
        raw = os.path.join(CODEC2, name + ".raw")
        convert("c2-" + name, "dev", ["-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "-L", raw])
    data = SPHINX + "/test/data"
    with open(data + "/librivox/transcription") as f:
        for line in f:
            words = line.split()
            base = words[-1].strip("()")
            convert("ps-" + base[-4:], "test", [data + "/librivox/" + base + ".wav"],
                    [w for w in words[:-1] if w not in ("<s>", "</s>")])
    with open(data + "/cards/cards.transcription") as f:
        for line in f:
            words = line.split()
            base = words[-1].strip("()")
            convert("ps-cards" + base, "test", [data + "/cards/" + base + ".wav"],
                    [w for w in words[:-1] if w not in ("<s>", "</s>")])
    for base in ("goforward", "numbers", "something", "tidigits/dhd.2934z"):
        convert("ps-" + os.path.basename(base), "test",
                ["-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", "-L", data + "/" + base + ".raw"])

    joined = []
    for half in ("dev", "test"):
        members = [it for it in items if it[1] == half]
        for start in range(0, len(members) - GROUP + 1, GROUP):
            group = members[start:start + GROUP]
            name = "%s-long%d" % (half, start // GROUP + 1)
            path = os.path.join(out, name + ".wav")
            rate = 8000 if half == "dev" else 16000
            long_pause_material([g[2] for g in group], rate, path)
            joined.append((name, half, path, [g[0] for g in group]))
    return items, joined


def measure_item(task):
    """Word errors of the three outputs at every speed for one recording:
    {(speed, jitter, kind): errors}, and the reference's length."""
    name, path, ref, tool, options, work = task
    scratch = os.path.join(work, "scratch", "%d" % os.getpid())
    os.makedirs(scratch, exist_ok=True)
    asr = Recogniser()
    in_s = duration(path)
    errors = {}
    for speed in SPEEDS:
        for jitter in JITTER:
            s = speed * jitter
            smart = os.path.join(scratch, "smart.wav")
            lentavo(tool, path, smart, s, options)
            smart_s = duration(smart)
            uniform = os.path.join(scratch, "uniform.wav")
            lentavo(tool, path, uniform, in_s / smart_s)
            chain = os.path.join(scratch, "sox.wav")
            sox_chain(path, chain, smart_s, scratch)
            for kind, candidate in zip(KINDS, (smart, uniform, chain)):
                errors[(speed, jitter, kind)] = word_errors(ref, asr.words(candidate, scratch))
    return name, errors


def references(items, joined, work):
    """Reference words for every item: the transcript, or the recogniser's
    words on the input; a joined item's are its members' in order."""
    asr = Recogniser()
    refs = {}
    for name, _, path, words in items:
        refs[name] = words if words is not None else asr.words(path, work)
    for name, _, _, members in joined:
        refs[name] = sum((refs[m] for m in members), [])
    return refs


def interval(diffs, words, rng):
    """The 95 % bootstrap interval of sum(diffs) / sum(words), drawing
    whole items."""
    n = len(diffs)
    draws = rng.integers(0, n, size=(DRAWS, n))
    ratios = diffs[draws].sum(axis=1) / np.maximum(1, words[draws].sum(axis=1))
    return np.percentile(ratios, 2.5), np.percentile(ratios, 97.5)


def summary_rows(label, names, refs, results, rng):
    rows = []
    for speed in SPEEDS:
        words = np.array([len(refs[n]) * len(JITTER) for n in names], dtype=float)
        totals = {k: np.array([sum(results[n][(speed, j, k)] for j in JITTER) for n in names], dtype=float)
                  for k in KINDS}
        rate = {k: 100.0 * totals[k].sum() / max(1.0, words.sum()) for k in KINDS}
        row = [label, "%g" % speed, "%d" % len(names), "%d" % int(words.sum() / len(JITTER))]
        row += ["%.1f %%" % rate[k] for k in KINDS]
        for other in ("uniform", "sox"):
            lo, hi = interval(totals["smart"] - totals[other], words, rng)
            row.append("%+.1f [%+.1f, %+.1f]" % (rate["smart"] - rate[other], 100.0 * lo, 100.0 * hi))
        rows.append(row)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("tool")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--setting", action="append")
    args = parser.parse_args()
    settings = args.setting or ["--smart"]
    work = os.path.abspath(args.work)
    items, joined = prepare(work)
    refs = references(items, joined, work)
    everything = [(it[0], it[1], it[2]) for it in items] + [(j[0], j[1], j[2]) for j in joined]

    from smart_speed import table
    header = ["material", "speed", "recordings", "reference words", "smart", "uniform speed-up",
              "sox silence + tempo", "smart - uniform [95 %]", "smart - sox [95 %]"]
    for setting in settings:
        options = setting.split()
        tasks = [(name, path, refs[name], args.tool, options, work) for name, _, path in everything]
        with multiprocessing.Pool(args.jobs) as pool:
            results = dict(pool.map(measure_item, tasks))
        rng = np.random.default_rng(23)
        rows = []
        for label, halves, kinds in (("dev (codec2)", ("dev",), None), ("test (pocketsphinx)", ("test",), None),
                                     ("all", ("dev", "test"), None),
                                     ("all, joined with long pauses", ("dev", "test"), "long")):
            names = [n for n, h, _ in everything if h in halves and (kinds is None or "-long" in n)]
            rows += summary_rows(label, names, refs, results, rng)
        print(table("Smart speed (%s) at equal duration: word error rate over %d jitters of the speed, "
                    "differences in points with 95 %% bootstrap intervals over recordings" % (setting, len(JITTER)),
                    header, rows), flush=True)


if __name__ == "__main__":
    main()
