#!/usr/bin/python3
"""Word error rate of smart speed at equal duration, with intervals:
    smart_wer.py WORK TOOL [--jobs N] [--half dev|test] [--setting="OPTIONS"]...
WORK is a scratch directory, TOOL the lentavo tool; each --setting is one
set of pause shortening options measured (default "--smart"); --half
measures one half only (dev while choosing settings, so that the test half
is not looked at). Every recording's figures go to WORK/per-recording.tsv,
this run's only.

smart_speed.py's word error rates come from a dozen short sentences, where
the recogniser's errors swing by several points with small changes of
length. This measure takes more material and says how far to trust it:
  - every recording of pocketsphinx-testdata (the LibriVox sentences, the
    cards, the raw utterances) and the speech of codec2-examples (its
    8 kHz recordings, the rest of the long radio contact ve9qrp in parts of
    about 10 s, and its one 16 kHz recording, four Harvard sentences), as
    they are and joined in threes with 1 to 2 s of their own room noise
    between (those of one rate);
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
import csv
import multiprocessing
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from metrics import read_wav  # noqa: E402
from smart_speed import (SPHINX, Recogniser, duration, lentavo, long_pause_material, sox_chain,  # noqa: E402
                         word_errors)

CODEC2 = "/usr/share/codec2/raw"
# Speech among codec2-examples' recordings (the rest are modem frames and
# sines); hts holds hts1a and hts2a, so only it is taken.
CODEC2_SPEECH = ("big_dog", "cq_ref", "cross", "forig", "g3plx", "hts", "kristoff", "mmt1", "morig", "ve9qrp_10s",
                 "vk5qi")
# The rest of ve9qrp (the first 10 s are ve9qrp_10s), a radio contact of
# nearly two minutes, in parts of about PART_S cut in its quietest moments.
LONG_RECORDING = "ve9qrp"
PART_S = 10.0
# codec2's one 16 kHz recording: the first, second, third and ninth of the
# Harvard sentences of list 1.
HARVARD = ("speech_orig_16k.wav", "the birch canoe slid on the smooth planks glue the sheet to the dark blue background "
           "it's easy to tell the depth of a well four hours of steady work faced us")
SPEEDS = (1.0, 1.5)
JITTER = (0.96, 1.0, 1.04)
KINDS = ("smart", "uniform", "sox")
GROUP = 3
DRAWS = 2000


def quiet_cuts(x, rate, first_s, part_s):
    """Where to cut x into parts of about part_s from first_s on: the middle
    of the quietest 300 ms within 3 s of each mark."""
    frame = rate // 100
    levels = np.square(x[:len(x) // frame * frame].reshape(-1, frame)).mean(axis=1)
    window = np.convolve(levels, np.ones(30) / 30, mode="valid")
    cuts = [int(first_s * 100)]
    while (len(levels) - cuts[-1]) / 100 > 1.5 * part_s:
        mark = cuts[-1] + int(part_s * 100)
        lo, hi = mark - 300, min(mark + 300, len(window))
        cuts.append(lo + int(np.argmin(window[lo:hi])) + 15)
    return [c * frame for c in cuts] + [len(x)]


def long_recording_parts(out):
    """LONG_RECORDING past its first 10 s, in parts: [(name, path)]."""
    raw = np.fromfile(os.path.join(CODEC2, LONG_RECORDING + ".raw"), dtype="<i2")
    cuts = quiet_cuts(raw.astype(float), 8000, 10.0, PART_S)
    parts = []
    for i in range(len(cuts) - 1):
        name = "c2-%s-part%d" % (LONG_RECORDING, i + 1)
        path = os.path.join(out, name + ".wav")
        if not os.path.exists(path):
            subprocess.run(["sox", "-D", "-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1", "-L", "-",
                            "-b", "16", path], input=raw[cuts[i]:cuts[i + 1]].tobytes(), check=True)
        parts.append((name, path))
    return parts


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
    for name, path in long_recording_parts(out):
        items.append((name, "dev", path, None))
    convert("c2-harvard", "dev", [os.path.join(CODEC2, HARVARD[0])], HARVARD[1].split())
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
        rate = 8000 if half == "dev" else 16000
        members = [it for it in items if it[1] == half and read_wav(it[2])[0] == rate]
        for start in range(0, len(members) - GROUP + 1, GROUP):
            group = members[start:start + GROUP]
            name = "%s-long%d" % (half, start // GROUP + 1)
            path = os.path.join(out, name + ".wav")
            long_pause_material([g[2] for g in group], rate, path)
            joined.append((name, half, path, [g[0] for g in group]))
    return items, joined


def measure_item(task):
    """Word errors of the three outputs at every speed for one recording:
    {(speed, jitter, kind): errors}, and the smart output's length in
    seconds at each (speed, jitter)."""
    name, path, ref, tool, options, work = task
    scratch = os.path.join(work, "scratch", "%d" % os.getpid())
    os.makedirs(scratch, exist_ok=True)
    asr = Recogniser()
    in_s = duration(path)
    errors = {}
    lengths = {}
    for speed in SPEEDS:
        for jitter in JITTER:
            s = speed * jitter
            smart = os.path.join(scratch, "smart.wav")
            lentavo(tool, path, smart, s, options)
            smart_s = duration(smart)
            lengths[(speed, jitter)] = smart_s
            uniform = os.path.join(scratch, "uniform.wav")
            lentavo(tool, path, uniform, in_s / smart_s)
            chain = os.path.join(scratch, "sox.wav")
            sox_chain(path, chain, smart_s, scratch)
            for kind, candidate in zip(KINDS, (smart, uniform, chain)):
                errors[(speed, jitter, kind)] = word_errors(ref, asr.words(candidate, scratch))
    return name, (errors, lengths, in_s)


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


def write_per_recording(path, setting, names, refs, results):
    """One row per recording, speed and jitter: the reference's words, the
    input and smart lengths, and the three outputs' word errors."""
    new = not os.path.exists(path)
    with open(path, "a", newline="") as f:
        out = csv.writer(f, delimiter="\t")
        if new:
            out.writerow(["setting", "recording", "speed", "jitter", "words", "input s", "smart s", *KINDS])
        for n in names:
            errors, lengths, in_s = results[n]
            for speed in SPEEDS:
                for j in JITTER:
                    out.writerow([setting, n, speed, j, len(refs[n]), "%.3f" % in_s, "%.3f" % lengths[(speed, j)],
                                  *[errors[(speed, j, k)] for k in KINDS]])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("work")
    parser.add_argument("tool")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--setting", action="append")
    parser.add_argument("--half", choices=("dev", "test"))
    args = parser.parse_args()
    settings = args.setting or ["--smart"]
    work = os.path.abspath(args.work)
    items, joined = prepare(work)
    per_recording = os.path.join(work, "per-recording.tsv")
    if os.path.exists(per_recording):
        os.remove(per_recording)  # this run's figures only
    refs = references(items, joined, work)
    everything = [(it[0], it[1], it[2]) for it in items] + [(j[0], j[1], j[2]) for j in joined]
    if args.half:
        everything = [e for e in everything if e[1] == args.half]

    from smart_speed import table
    header = ["material", "speed", "recordings", "reference words", "smart", "uniform speed-up",
              "sox silence + tempo", "smart - uniform [95 %]", "smart - sox [95 %]"]
    for setting in settings:
        options = setting.split()
        tasks = [(name, path, refs[name], args.tool, options, work) for name, _, path in everything]
        with multiprocessing.Pool(args.jobs) as pool:
            measured = dict(pool.map(measure_item, tasks))
        write_per_recording(per_recording, setting, [e[0] for e in everything], refs, measured)
        results = {n: m[0] for n, m in measured.items()}
        rng = np.random.default_rng(23)
        rows = []
        for label, halves, kinds in (("dev (codec2)", ("dev",), None), ("test (pocketsphinx)", ("test",), None),
                                     ("all", ("dev", "test"), None),
                                     ("all, joined with long pauses", ("dev", "test"), "long")):
            names = [n for n, h, _ in everything if h in halves and (kinds is None or "-long" in n)]
            if not names or (args.half and len(halves) > 1):
                continue
            rows += summary_rows(label, names, refs, results, rng)
        print(table("Smart speed (%s) at equal duration: word error rate over %d jitters of the speed, "
                    "differences in points with 95 %% bootstrap intervals over recordings" % (setting, len(JITTER)),
                    header, rows), flush=True)


if __name__ == "__main__":
    main()
