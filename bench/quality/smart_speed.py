#!/usr/bin/python3
"""Pause shortening measured on speech:
    smart_speed.py INPUTS WORK TOOL [SMART-OPTION...]
INPUTS is inputs.sh's directory (speech/8k, speech/16k), WORK a scratch
directory, TOOL the lentavo tool; the options after it (default --smart)
are the pause shortening measured. Prints three Markdown tables:
  1. time saved against uniform speed, at speeds 1.0 and 1.5, on the
     recordings as they are and on long-pause material made from them
     (the recordings of a rate one after another, 1 to 2 s of their own room
     noise between), with the share of the inserted pause time removed;
  2. at equal output duration, pocketsphinx's word error rate and a
     DTW-aligned log-spectral distance of the smart output, of the uniform
     speed-up to the same length, and of sox's silence + tempo chain to it;
  3. energy onsets (speech 15 dB above the input's 10th percentile level,
     and 10 dB above the noise put between recordings, after 50 ms or more
     without) of the uniform output at the same speech speed found in the
     smart one, and the speech time it lacks beyond what uniform renderings
     differ by among themselves (speech_time.py).
"""
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speech_time  # noqa: E402
from metrics import read_wav  # noqa: E402

SPEEDS = (1.0, 1.5)
INSERTED_PAUSES_S = (1.0, 1.5, 2.0, 1.25, 1.75)
SPHINX = "/usr/share/pocketsphinx"
FRAME_S = 0.01


def write_wav(path, rate, samples):
    """16-bit mono WAV through sox (samples float in [-1, 1])."""
    data = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2").tobytes()
    subprocess.run(["sox", "-D", "-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1", "-L", "-",
                    path], input=data, check=True)


def duration(path):
    rate, x = read_wav(path)
    return x.shape[0] / rate


def levels_db(x, rate):
    """10 ms frame levels in dBFS of a mono signal."""
    n = int(rate * FRAME_S)
    frames = len(x) // n
    e = np.mean(np.square(x[:frames * n].reshape(frames, n)), axis=1)
    return 10.0 * np.log10(e + 1e-12)


def noise_level(x, rate):
    """The level of the recording's quietest tenth of frames, in dBFS."""
    return np.percentile(levels_db(x, rate), 10)


def room_noise(x, rate, seconds, seed):
    """Noise at the level of the recording's quietest tenth of frames."""
    rms = 10.0 ** (noise_level(x, rate) / 20.0)
    return np.random.default_rng(seed).normal(0.0, rms, int(seconds * rate))


def long_pause_material(files, rate, path):
    """The recordings one after another with 1-2 s of room noise between;
    returns the inserted pause time in seconds and the loudest noise level."""
    parts = []
    inserted = 0.0
    loudest = -200.0
    for i, f in enumerate(files):
        _, x = read_wav(f)
        x = x[:, 0]
        parts.append(x)
        if i + 1 < len(files):
            pause = INSERTED_PAUSES_S[i % len(INSERTED_PAUSES_S)]
            parts.append(room_noise(x, rate, pause, i))
            inserted += pause
            loudest = max(loudest, noise_level(x, rate))
    write_wav(path, rate, np.concatenate(parts))
    return inserted, loudest


def lentavo(tool, src, dst, speed, options=()):
    subprocess.run([tool, "-q", "-s", "%.6f" % speed, *options, src, dst], check=True)


def sox_chain(src, dst, target_s, work):
    """sox silence (pauses over 0.4 s cut to 0.4 s, threshold 1 %), then
    tempo to the target length."""
    cut = os.path.join(work, "sox-silence.wav")
    subprocess.run(["sox", "-D", src, cut, "silence", "-l", "1", "0.1", "1%", "-1", "0.4", "1%"], check=True)
    tempo = duration(cut) / target_s
    subprocess.run(["sox", "-D", cut, dst, "tempo", "-s", "%.6f" % tempo], check=True)


class Recogniser:
    """pocketsphinx (Debian's Python binding and US English model)."""

    def __init__(self):
        from pocketsphinx import Decoder
        model = SPHINX + "/model/en-us"
        config = Decoder.default_config()
        config.set_string("-hmm", model + "/en-us")
        config.set_string("-lm", model + "/en-us.lm.bin")
        config.set_string("-dict", model + "/cmudict-en-us.dict")
        config.set_string("-logfn", os.devnull)
        self.decoder = Decoder(config)

    def words(self, path, work):
        rate, _ = read_wav(path)
        src = path
        if rate != 16000:
            src = os.path.join(work, "asr16k.wav")
            subprocess.run(["sox", "-D", path, "-b", "16", src, "rate", "-v", "16000"], check=True)
        _, x = read_wav(src)
        pcm = np.clip(np.round(x[:, 0] * 32767.0), -32768, 32767).astype("<i2").tobytes()
        # A new stream for every file: the decoder otherwise carries the
        # noise level and cepstral mean of the file before into this one, and
        # the same file then gives other words after another file.
        self.decoder.start_stream()
        self.decoder.start_utt()
        self.decoder.process_raw(pcm, False, True)
        self.decoder.end_utt()
        hyp = self.decoder.hyp()
        return hyp.hypstr.split() if hyp is not None else []


def word_errors(ref, hyp):
    """Levenshtein distance over words."""
    d = np.arange(len(hyp) + 1)
    for i, r in enumerate(ref, 1):
        prev, d[0] = d[0], i
        for j, h in enumerate(hyp, 1):
            prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
    return int(d[len(hyp)])


def log_spectra(x, rate):
    """dB magnitudes of 32 ms Hann frames at a 16 ms hop, floored 60 dB
    under the loudest."""
    n = int(2 ** np.round(np.log2(0.032 * rate)))
    hop = n // 2
    count = max(0, 1 + (len(x) - n) // hop)
    idx = np.arange(n)[None, :] + hop * np.arange(count)[:, None]
    mag = np.abs(np.fft.rfft(x[idx] * np.hanning(n), axis=1))
    mag = np.maximum(mag, mag.max() * 1e-3)
    return 20.0 * np.log10(mag)


def dtw_distance(a, b):
    """Mean per-frame RMS dB difference along the best monotonic alignment
    (steps right, down, diagonal) of frames a against frames b."""
    # |a - b|^2 = |a|^2 + |b|^2 - 2 a.b, as one matrix product.
    squares = np.sum(a * a, axis=1)[:, None] + np.sum(b * b, axis=1)[None, :] - 2.0 * (a @ b.T)
    cost = np.sqrt(np.maximum(squares, 0.0) / a.shape[1])
    n, m = cost.shape
    total = np.full((n, m), np.inf)
    steps = np.zeros((n, m))
    for i in range(n):
        if i == 0:
            from_above = np.full(m, np.inf)
            from_above[0] = 0.0
            above_steps = np.zeros(m)
        else:
            diag = np.concatenate([[np.inf], total[i - 1, :-1]])
            diag_steps = np.concatenate([[0.0], steps[i - 1, :-1]])
            take_diag = diag <= total[i - 1]
            from_above = np.where(take_diag, diag, total[i - 1])
            above_steps = np.where(take_diag, diag_steps, steps[i - 1])
        row = from_above + cost[i]
        # Moving right along the row: total[j] = min over k <= j of
        # row[k] + cost[i, k+1..j], by a running minimum of row - cumsum.
        csum = np.cumsum(cost[i])
        shifted = row - csum
        best = np.minimum.accumulate(shifted)
        arg = np.maximum.accumulate(np.where(shifted == best, np.arange(m), 0))
        total[i] = best + csum
        steps[i] = above_steps[arg] + 1 + (np.arange(m) - arg)
    return float(total[-1, -1] / steps[-1, -1])


def onset_count(x, rate, threshold_db):
    """The onsets: starts of speech (10 ms frames above threshold_db) after
    50 ms or more without."""
    speech = levels_db(x, rate) > threshold_db
    onsets = 0
    quiet = 5
    for s in speech:
        if s and quiet >= 5:
            onsets += 1
        quiet = 0 if s else quiet + 1
    return onsets


def lost_speech(tool, x, rate, speed, threshold, uniform, smart, work):
    """Table 3's speech time columns: the uniform output's, the smart
    output's shortfall against it, the uniform renderings' own spread and
    the shortfall beyond it (speech_time.py)."""
    want = speech_time.speech_ms(mono(uniform)[1], rate, threshold)
    short = want - speech_time.speech_ms(mono(smart)[1], rate, threshold)
    spread = speech_time.rendering_spread_ms(lambda src, dst, s: lentavo(tool, src, dst, s), x, rate, speed,
                                             threshold, want, work, write_wav, mono)
    beyond = max(0.0, short - spread)
    return ["%.0f" % want, "%+.0f" % -short, "%.0f" % spread, "%.0f (%.1f %%)" % (beyond, 100.0 * beyond / max(1.0, want))]


def mono(path):
    rate, x = read_wav(path)
    return rate, x[:, 0]


def table(title, header, rows):
    out = ["", "### " + title, "", "| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    inputs, work, tool = sys.argv[1:4]
    smart = sys.argv[4:] or ["--smart"]
    os.makedirs(work, exist_ok=True)
    references = {}
    with open(SPHINX + "/test/data/librivox/transcription") as f:
        for line in f:
            words = line.split()
            references[words[-1].strip("()")] = [w for w in words[:-1] if w not in ("<s>", "</s>")]

    material = []  # (name, path, inserted pause seconds or None, loudest room noise in dBFS or None)
    for rate in ("8k", "16k"):
        files = sorted(os.path.join(inputs, "speech", rate, f) for f in os.listdir(os.path.join(inputs, "speech", rate))
                       if f.endswith(".wav"))
        for f in files:
            material.append(("%s/%s" % (rate, os.path.basename(f)[:-4][-24:]), f, None, None))
        long_path = os.path.join(work, "long-pauses-%s.wav" % rate)
        material.append(("%s long pauses" % rate, long_path)
                        + long_pause_material(files, int(rate[:-1]) * 1000, long_path))

    asr = Recogniser()
    saved_rows, quality_rows, onset_rows = [], [], []
    sums = {"conv": {s: [0.0, 0.0] for s in SPEEDS}, "long": {s: [0.0, 0.0] for s in SPEEDS}}
    wer_sums = {}
    for name, path, inserted, noise in material:
        base = os.path.basename(path)[:-4]
        ref_words = references.get(base)
        if ref_words is None:
            ref_words = asr.words(path, work)
        in_s = duration(path)
        rate, x = mono(path)
        ref_spec = log_spectra(x, rate)
        # Speech is 15 dB above the quietest tenth, and on material made of
        # several recordings 10 dB above the loudest noise put between them.
        threshold = noise_level(x, rate) + 15.0
        if noise is not None:
            threshold = max(threshold, noise + 10.0)
        row = [name, "%.2f" % in_s]
        for speed in SPEEDS:
            out = os.path.join(work, "%s-smart@%g.wav" % (base, speed))
            lentavo(tool, path, out, speed, smart)
            smart_s = duration(out)
            uniform_s = in_s / speed
            row.append("%.1f %%" % (100.0 * (1.0 - smart_s / uniform_s)))
            if inserted is not None:
                row.append("%.0f %%" % (100.0 * (uniform_s - smart_s) / (inserted / speed)))
            sums["long" if inserted is not None else "conv"][speed][0] += uniform_s
            sums["long" if inserted is not None else "conv"][speed][1] += smart_s

            # The same length three ways.
            uniform = os.path.join(work, "%s-uniform@%g.wav" % (base, speed))
            lentavo(tool, path, uniform, in_s / smart_s)
            chain = os.path.join(work, "%s-sox@%g.wav" % (base, speed))
            sox_chain(path, chain, smart_s, work)
            qrow = [name, "%g" % speed, "%.2f s" % smart_s]
            for key, candidate in (("smart", out), ("uniform", uniform), ("sox", chain)):
                hyp = asr.words(candidate, work)
                errors = word_errors(ref_words, hyp)
                sums_key = wer_sums.setdefault((speed, key), [0, 0])
                sums_key[0] += errors
                sums_key[1] += len(ref_words)
                _, y = mono(candidate)
                qrow.append("%.1f %% / %.2f dB" % (100.0 * errors / max(1, len(ref_words)),
                                                   dtw_distance(ref_spec, log_spectra(y, rate))))
            quality_rows.append(qrow)

            same_speed = os.path.join(work, "%s-same@%g.wav" % (base, speed))
            lentavo(tool, path, same_speed, speed)
            want_onsets = onset_count(mono(same_speed)[1], rate, threshold)
            got_onsets = onset_count(mono(out)[1], rate, threshold)
            onset_rows.append([name, "%g" % speed, "%d / %d" % (got_onsets, want_onsets)]
                              + lost_speech(tool, x, rate, speed, threshold, same_speed, out, work))
        saved_rows.append(row if inserted is not None else row[:3] + ["-"] + row[3:] + ["-"])

    for kind, label in (("conv", "all recordings as they are"), ("long", "all long-pause material")):
        saved_rows.append(["**%s**" % label, ""] + sum(
            (["**%.1f %%**" % (100.0 * (1.0 - sums[kind][s][1] / sums[kind][s][0])), ""] for s in SPEEDS), []))
    for speed in SPEEDS:
        quality_rows.append(["**all**", "%g" % speed, ""] + [
            "**%.1f %%**" % (100.0 * wer_sums[(speed, k)][0] / max(1, wer_sums[(speed, k)][1]))
            for k in ("smart", "uniform", "sox")])

    options = " ".join(smart)
    print(table("Smart speed (%s): time saved against uniform speed" % options,
                ["input", "length (s)", "saved at 1.0", "pause time removed at 1.0", "saved at 1.5",
                 "pause time removed at 1.5"], saved_rows))
    print(table("Smart speed (%s) at equal duration: word error rate / DTW log-spectral distance (lower is better)"
                % options, ["input", "smart speed", "output", "smart", "uniform speed-up", "sox silence + tempo"],
                quality_rows))
    print(table("Smart speed (%s): energy onsets of the input found in the output, speech time lost" % options,
                ["input", "speed", "onsets (smart / uniform at the same speed)", "speech in the uniform output (ms)",
                 "smart against it (ms)", "uniform renderings' own spread (ms)", "speech lost beyond the spread"],
                onset_rows))


if __name__ == "__main__":
    main()
