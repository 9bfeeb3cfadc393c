#!/bin/sh
# lentavotempo beside scaletempo (by a seek at the speed as rate) and
# SoundTouch's pitch (tempo=SPEED) in filesrc ! wavparse ! ELEMENT ! fakesink,
# on the bundled voicemail repeated to a minute and made 44.1 kHz stereo
# float (the one format all three take). Installs GStreamer's packages
# (scripts/install-deps.sh gst), builds the plugin in release mode into
# build/bench, and runs on one CPU (the last one, or $LENTAVO_BENCH_CPU).
# Extra arguments go to bench/gst_tempo.py, e.g.
#   bench/gst-tempo.sh --runs 9 --speeds 0.5,1.5,3.0
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh gst
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j 4 --target gstlentavo
work=build/bench/gst-tempo
mkdir -p "$work"
export GST_PLUGIN_PATH="$PWD/build/bench/gst" GST_REGISTRY="$PWD/$work/registry.bin"

clip="$work/voicemail-44100-stereo.wav"
if [ ! -s "$clip" ]; then
    /usr/bin/python3 - "$work/voicemail-minute.wav" <<'PY'
import sys, wave
with wave.open("examples/voicemail.wav") as w:
    params, frames = w.getparams(), w.readframes(w.getnframes())
with wave.open(sys.argv[1], "wb") as out:
    out.setparams(params)
    out.writeframes(frames * 4)
PY
    gst-launch-1.0 -q filesrc location="$work/voicemail-minute.wav" ! wavparse ! audioconvert ! \
        audioresample quality=10 ! audio/x-raw,format=F32LE,rate=44100,channels=2 ! wavenc ! \
        filesink location="$clip"
fi

cpu="${LENTAVO_BENCH_CPU:-$(($(nproc) - 1))}"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores), $(uname -sr); on CPU $cpu"
echo "GStreamer $(gst-inspect-1.0 --version | sed -n 's/^GStreamer //p')"
taskset -c "$cpu" /usr/bin/python3 bench/gst_tempo.py "$clip" "$@"
