"""Scores the music and noise conditions' outputs.

  music_score.py INPUTS OUTPUTS SPEEDS ENGINES... > music.tsv

INPUTS is what music_inputs.py made; OUTPUTS holds
ENGINE/CONDITION/NAME@SPEED.wav (and .rt.wav, the round trip, for the bed
and call conditions). One tab-separated line per measurement: metric,
engine, condition, speed, item, value (nan where the engine failed). The
engine "ideal" scores the chord itself, the answer a perfect stretch gives.
"""

import glob
import os
import sys
from multiprocessing import Pool

import metrics
import music_metrics
import stoi

WORKERS = 4
NAN = float("nan")


def load_chords(inputs):
    chords = {}
    with open(os.path.join(inputs, "chords.txt")) as f:
        for line in f:
            name, *pairs = line.split()
            chords[name] = [tuple(float(v) for v in p.split(":")) for p in pairs]
    return chords


def chord_rows(engine, speed, name, partials, x, rate):
    freqs = [f for f, _ in partials]
    amps = [a for _, a in partials]
    return [("warble", engine, "alone", speed, name, music_metrics.warble(x, rate, freqs, amps)),
            ("purity", engine, "alone", speed, name, music_metrics.chord_purity(x, rate, freqs))]


def read_like(path, rate, channels):
    """The output at `path`, or None where it is missing or its rate or
    channels are not the input's (the engine failed)."""
    if not os.path.exists(path):
        return None
    out_rate, out = metrics.read_wav(path)
    return out if out_rate == rate and out.shape[1] == channels else None


def task(args):
    inputs, outputs, engine, condition, name, speed, partials = args
    rate, ref = metrics.read_wav(os.path.join(inputs, condition, name + ".wav"))
    if engine == "ideal":
        return chord_rows(engine, speed, name, partials, ref, rate)
    base = os.path.join(outputs, engine, condition, "%s@%s" % (name, speed))
    rows = []
    out = read_like(base + ".wav", rate, ref.shape[1])
    rows.append(("lsd", engine, condition, speed, name,
                 NAN if out is None else metrics.log_spectral_distance(ref, out, rate, float(speed))))
    if partials:
        rows += chord_rows(engine, speed, name, partials, out, rate) if out is not None else [
            ("warble", engine, condition, speed, name, NAN), ("purity", engine, condition, speed, name, NAN)]
    if condition == "alone":
        return rows
    back = read_like(base + ".rt.wav", rate, ref.shape[1])
    rows.append(("roundtrip", engine, condition, speed, name,
                 NAN if back is None else metrics.log_spectral_distance(ref, back, rate, 1.0)))
    rows.append(("stoi", engine, condition, speed, name,
                 NAN if back is None else stoi.round_trip_stoi(ref, back, rate)))
    return rows


def main():
    inputs, outputs, speeds = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
    engines = sys.argv[4:]
    chords = load_chords(inputs)
    tasks = []
    for condition in ("alone", "bed", "call"):
        names = sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(inputs, condition, "*.wav")))
        for engine in engines:
            for speed in speeds:
                for name in names:
                    partials = chords.get(name) if condition == "alone" else None
                    if engine != "ideal" or partials:
                        tasks.append((inputs, outputs, engine, condition, name, speed, partials))
    with Pool(WORKERS) as pool:
        for rows in pool.imap(task, tasks):
            for row in rows:
                print("\t".join(str(v) for v in row))


if __name__ == "__main__":
    main()
