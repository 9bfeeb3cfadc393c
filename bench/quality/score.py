"""Scores every engine's outputs against the inputs.

  score.py INPUTS OUTPUTS SPEEDS ENGINES... > measurements.tsv

INPUTS is the directory inputs.sh made, OUTPUTS holds
ENGINE/speech/RATE/NAME@SPEED.wav (and .rt.wav, the round trip) and
ENGINE/tone/RATE/sineF@SPEED.wav. SPEEDS is comma-separated. Writes one
tab-separated line per measurement: metric, engine, rate, speed, item, value
(nan where the engine failed).
"""

import glob
import os
import sys
from multiprocessing import Pool

import image
import metrics
import stoi

WORKERS = 4
IMAGE_METRICS = ("image_lag_mean", "image_lag_worst", "image_level_mean", "image_level_worst")
RATES = ("8k", "16k", "44k", "48k")


def speech_task(args):
    inputs, outputs, engine, rate, name, speed = args
    ref_rate, ref = metrics.read_wav(os.path.join(inputs, "speech", rate, name + ".wav"))
    base = os.path.join(outputs, engine, "speech", rate, "%s@%s" % (name, speed))
    rows = []
    nan = float("nan")

    def add(metric, value):
        rows.append((metric, engine, rate, speed, name, value))

    if os.path.exists(base + ".wav"):
        out_rate, out = metrics.read_wav(base + ".wav")
        ok = out_rate == ref_rate and out.shape[1] == ref.shape[1]
        add("lsd", metrics.log_spectral_distance(ref, out, ref_rate, float(speed)) if ok else nan)
        rel, samples = metrics.duration_error(len(ref), len(out), float(speed))
        add("duration_pct", rel if ok else nan)
        add("duration_samples", samples if ok else nan)
        if ref.shape[1] == 2:
            errors = image.image_error(ref, out, ref_rate) if ok else (nan,) * 4
            for metric, value in zip(IMAGE_METRICS, errors):
                add(metric, value)
    else:
        for metric in ("lsd", "duration_pct", "duration_samples"):
            add(metric, nan)
        for metric in IMAGE_METRICS if ref.shape[1] == 2 else ():
            add(metric, nan)
    if os.path.exists(base + ".rt.wav"):
        back_rate, back = metrics.read_wav(base + ".rt.wav")
        ok = back_rate == ref_rate and back.shape[1] == ref.shape[1]
        add("roundtrip", metrics.log_spectral_distance(ref, back, ref_rate, 1.0) if ok else nan)
        add("roundtrip_stoi", stoi.round_trip_stoi(ref, back, ref_rate) if ok else nan)
    else:
        add("roundtrip", nan)
        add("roundtrip_stoi", nan)
    return rows


def tone_task(args):
    outputs, engine, rate, freq, speed = args
    path = os.path.join(outputs, engine, "tone", rate, "sine%s@%s.wav" % (freq, speed))
    value = float("nan")
    if os.path.exists(path):
        out_rate, out = metrics.read_wav(path)
        value = metrics.tone_purity(out, out_rate, float(freq))
    return [("tone", engine, rate, speed, freq, value)]


def run(task):
    kind, args = task
    return speech_task(args) if kind == "speech" else tone_task(args)


def main():
    inputs, outputs, speeds = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
    engines = sys.argv[4:]
    tasks = []
    for rate in RATES:
        names = sorted(os.path.basename(p)[:-4]
                       for p in glob.glob(os.path.join(inputs, "speech", rate, "*.wav")))
        for engine in engines:
            for speed in speeds:
                for name in names:
                    tasks.append(("speech", (inputs, outputs, engine, rate, name, speed)))
                for freq in ("150", "440", "1000"):
                    tasks.append(("tone", (outputs, engine, rate, freq, speed)))
    with Pool(WORKERS) as pool:
        for rows in pool.imap(run, tasks, chunksize=4):
            for row in rows:
                print("\t".join(str(v) for v in row))


if __name__ == "__main__":
    main()
