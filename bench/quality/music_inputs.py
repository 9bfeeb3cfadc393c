"""Makes the music and noise conditions' inputs:  music_inputs.py SPEECH DIR [--quick]

SPEECH is the directory inputs.sh made (speech/8k, speech/16k); DIR gets
  DIR/alone/chord-a2.wav   a sustained chord of band-limited triangle tones
                           (A2 C#3 E3, odd partials to 5 kHz), 44.1 kHz
  DIR/alone/chord-a3.wav   the same an octave up
  DIR/alone/chord-d3m.wav  D3 minor, and chord-g2-7.wav a seventh chord on G2
  DIR/alone/pad.wav        a synthesised bed: four triangle chords of 2 s
                           each with soft attacks, 44.1 kHz
  DIR/alone/trackN.wav     excerpts of Debian's asc-music recordings, 22.05 kHz
                           stereo as they are packaged
  DIR/bed/NAME.wav         16 kHz speech over an asc-music excerpt 12-18 dB
                           under the voice
  DIR/call/NAME.wav        8 kHz speech over other voices (babble) and pink
                           noise, as a call recording has them
  DIR/chords.txt           the chord files' partials (frequency:amplitude), for the
                           warble and purity measures
All 16-bit WAV; files already there are kept.
"""

import glob
import os
import subprocess
import sys

import numpy as np
from scipy.io import wavfile

MUSIC = "/usr/share/games/asc/music"
TRACKS = ["frontiers", "machine_wars", "time_to_strike"]
TRACK_STARTS_S = [40.0, 30.0, 60.0]  # inside each piece, past its intro
ALONE_RATE = 44100
NYQUIST_GUARD_HZ = 5000.0
# Chords of equal-tempered triangle tones: A2 C#3 E3, whose periods no lag
# under 25 ms lines up at once, A3 C#4 E4 an octave up, D3 minor (D3 F3 A3)
# and a dominant seventh on G2 (G2 B2 D3 F3).
CHORDS = {"chord-a2": [110.0 * 2 ** (k / 12) for k in (0, 4, 7)],
          "chord-a3": [220.0 * 2 ** (k / 12) for k in (0, 4, 7)],
          "chord-d3m": [146.832384 * 2 ** (k / 12) for k in (0, 3, 7)],
          "chord-g2-7": [97.998859 * 2 ** (k / 12) for k in (0, 4, 7, 10)]}
PAD_CHORDS = [[0, 4, 7], [5, 9, 12], [-3, 0, 4], [7, 11, 14]]  # semitones from A3


def write(path, rate, x):
    x = np.clip(np.round(np.asarray(x) * 32767.0), -32768, 32767).astype(np.int16)
    wavfile.write(path, rate, x)


def triangle_partials(f0, top_hz):
    """(frequency, amplitude) of a band-limited triangle: odd harmonics at 1/n^2."""
    return [(f0 * n, 1.0 / (n * n)) for n in range(1, 200, 2) if f0 * n <= top_hz]


def chord(roots, seconds, rate, attack_s=0.0, seed=0):
    t = np.arange(int(seconds * rate)) / rate
    rng = np.random.default_rng(seed)
    x = np.zeros_like(t)
    for f0 in roots:
        for f, a in triangle_partials(f0, NYQUIST_GUARD_HZ):
            x += a * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
    if attack_s > 0:
        ramp = np.minimum(1.0, t / attack_s)
        x *= np.minimum(ramp, np.minimum(1.0, (seconds - t) / attack_s))
    return x


def normalise(x, peak=0.5):
    return x * (peak / np.max(np.abs(x)))


def decode(name, start, seconds, rate, channels):
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-ss", str(start), "-t", str(seconds),
         "-i", os.path.join(MUSIC, name + ".mp3"), "-f", "s16le", "-ac", str(channels),
         "-ar", str(rate), "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64).reshape(-1, channels) / 32768.0


def rms(x):
    return np.sqrt(np.mean(x * x))


def read(path):
    rate, x = wavfile.read(path)
    return rate, x.astype(np.float64) / 32768.0


def pink(n, rng):
    """Pink noise by shaping white noise's spectrum by 1/sqrt(f)."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    return np.fft.irfft(spectrum / np.sqrt(f), n)


def make_alone(out, quick):
    os.makedirs(os.path.join(out, "alone"), exist_ok=True)
    seconds = 4.0 if quick else 6.0
    for name, roots in CHORDS.items():
        path = os.path.join(out, "alone", name + ".wav")
        if not os.path.exists(path):
            write(path, ALONE_RATE, normalise(chord(roots, seconds, ALONE_RATE)))
    path = os.path.join(out, "alone", "pad.wav")
    if not os.path.exists(path):
        parts = [chord([220.0 * 2 ** (s / 12) for s in c], 2.0, ALONE_RATE, 0.15, seed=i)
                 for i, c in enumerate(PAD_CHORDS)]
        write(path, ALONE_RATE, normalise(np.concatenate(parts)))
    with open(os.path.join(out, "chords.txt"), "w") as f:
        for name, roots in CHORDS.items():
            partials = sorted(p for r in roots for p in triangle_partials(r, NYQUIST_GUARD_HZ))
            f.write(name + " " + " ".join("%.6f:%.6f" % p for p in partials) + "\n")
    for i, (name, start) in enumerate(zip(TRACKS, TRACK_STARTS_S)):
        if quick and i > 0:
            break
        path = os.path.join(out, "alone", "track%d.wav" % (i + 1))
        if not os.path.exists(path):
            write(path, 22050, normalise(decode(name, start, 8.0, 22050, 2), 0.7))


def make_bed(speech, out, quick):
    os.makedirs(os.path.join(out, "bed"), exist_ok=True)
    files = sorted(glob.glob(os.path.join(speech, "speech", "16k", "*.wav")))
    for i, path in enumerate(files):
        dst = os.path.join(out, "bed", os.path.basename(path))
        if os.path.exists(dst):
            continue
        rate, voice = read(path)
        track = TRACKS[i % len(TRACKS)]
        music = decode(track, 90.0 + 7.0 * i, len(voice) / rate + 0.1, rate, 1)[:len(voice), 0]
        under_db = 12.0 + 6.0 * (i % 3) / 2.0  # 12, 15, 18 dB under the voice
        music *= rms(voice) / rms(music) * 10 ** (-under_db / 20)
        write(dst, rate, normalise(voice + music, 0.6))


def make_call(speech, out):
    os.makedirs(os.path.join(out, "call"), exist_ok=True)
    files = sorted(glob.glob(os.path.join(speech, "speech", "8k", "*.wav")))
    voices = [read(p)[1] for p in files]
    rng = np.random.default_rng(26)
    for i, path in enumerate(files):
        dst = os.path.join(out, "call", os.path.basename(path))
        if os.path.exists(dst):
            continue
        voice = voices[i]
        babble = np.zeros_like(voice)
        # The other talkers, looped to length and from a later start each.
        for j, other in enumerate(voices):
            if j != i:
                babble += np.resize(np.roll(other, 1234 * j), len(voice))
        if not babble.any():
            babble = pink(len(voice), rng)
        babble *= rms(voice) / rms(babble) * 10 ** (-15 / 20)
        noise = pink(len(voice), rng)
        noise *= rms(voice) / rms(noise) * 10 ** (-20 / 20)
        write(dst, 8000, normalise(voice + babble + noise, 0.6))


def main():
    speech, out = sys.argv[1], sys.argv[2]
    quick = "--quick" in sys.argv[3:]
    make_alone(out, quick)
    make_bed(speech, out, quick)
    make_call(speech, out)


if __name__ == "__main__":
    main()
