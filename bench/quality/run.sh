#!/bin/sh
# The quality harness, one command:  bench/quality/run.sh [--quick]
# Installs its Debian packages (as root; otherwise says which), builds the
# lentavo tool unless $LENTAVO_TOOL names one, checks its own measures,
# prepares the inputs, runs every engine at every speed, scores the outputs
# and prints the tables, also written to build/quality/results.md.
# $LENTAVO_NATIVE names the native engine's driver (native_stretch SPEED IN
# OUT); without it that engine is skipped.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work="$root/build/quality"
python=/usr/bin/python3
speeds="0.5,0.7,1.5,2.0,2.5"
jobs=4

quick=""
case "${1:-}" in
    "") ;;
    --quick) quick=--quick ;;
    *) echo "usage: bench/quality/run.sh [--quick]" >&2; exit 1 ;;
esac

# 1. Packages: the recordings, the metrics' Python, the peers and, unless a
# tool is given, what building the tool needs.
need="codec2-examples pocketsphinx-testdata python3-numpy python3-scipy sox soundstretch rubberband-cli sonic ffmpeg"
if [ -z "${LENTAVO_TOOL:-}" ]; then
    need="$need cmake make g++ pkg-config libsndfile1-dev libsoxr-dev"
fi
missing=""
for p in $need; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "run.sh: please install first: sudo apt-get install$missing" >&2
        exit 1
    fi
    apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
fi

# 2. The classic engine: the given tool, or this tree's, built in release mode.
if [ -z "${LENTAVO_TOOL:-}" ]; then
    echo "run.sh: building the lentavo tool in build/quality/tool" >&2
    cmake -S "$root" -B "$work/tool" -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/tool" -j "$jobs" --target lentavo >/dev/null
    LENTAVO_TOOL=$(find "$work/tool" -name lentavo -type f -perm -u+x | head -n 1)
fi
export LENTAVO_TOOL
if [ -n "${LENTAVO_NATIVE:-}" ] && [ ! -x "$LENTAVO_NATIVE" ]; then
    echo "run.sh: LENTAVO_NATIVE=$LENTAVO_NATIVE is not an executable; native engine skipped" >&2
fi
export LENTAVO_NATIVE="${LENTAVO_NATIVE:-}"
engines=$(sh "$here/engines.sh" --list | tr '\n' ' ')
case " $engines " in
    *" native "*) native_note="native engine: $LENTAVO_NATIVE" ;;
    *) native_note="native engine: not measured (set LENTAVO_NATIVE to its native_stretch driver)" ;;
esac
echo "run.sh: engines: $engines" >&2

# 3. The measures themselves, on signals whose right answer is known.
"$python" "$here/selftest.py"

# 4. Inputs (kept between runs), fresh outputs.
if [ -n "$quick" ]; then inputs="$work/inputs-quick"; repeats=1; else inputs="$work/inputs"; repeats=3; fi
sh "$here/inputs.sh" "$inputs" $quick
outputs="$work/out"
rm -rf "$outputs" "$work/throughput"
mkdir -p "$outputs"

# 5. Every engine at every speed: speech with its round trip, and the tones.
joblist="$work/jobs.txt"
: >"$joblist"
for engine in $engines; do
    for speed in $(echo "$speeds" | tr ',' ' '); do
        for rate in 8k 16k 44k; do
            for in in "$inputs/speech/$rate"/*.wav; do
                o="$outputs/$engine/speech/$rate/$(basename "$in" .wav)@$speed"
                echo "$engine $speed $in $o.wav $o.rt.wav" >>"$joblist"
            done
            for in in "$inputs/tone/$rate"/*.wav; do
                o="$outputs/$engine/tone/$rate/$(basename "$in" .wav)@$speed"
                echo "$engine $speed $in $o.wav" >>"$joblist"
            done
        done
    done
done
echo "run.sh: $(wc -l <"$joblist") stretch jobs, $jobs at a time" >&2
start=$(date +%s)
xargs -P "$jobs" -L 1 sh "$here/stretch_job.sh" <"$joblist"
echo "run.sh: stretched in $(($(date +%s) - start)) s" >&2
failures=$(find "$outputs" -name '*.failed' | wc -l)
if [ "$failures" -gt 0 ]; then
    echo "run.sh: $failures jobs failed; see the .failed and .log files under $outputs" >&2
fi

# 6. Scores, then throughput with nothing else of ours running.
# shellcheck disable=SC2086
"$python" "$here/score.py" "$inputs" "$outputs" "$speeds" $engines >"$work/measurements.tsv"
echo "run.sh: scored; timing throughput" >&2
# shellcheck disable=SC2086
sh "$here/throughput.sh" "$inputs" "$work/throughput" "$speeds" "$repeats" $engines >"$work/throughput.tsv"

# 7. The tables.
count() { find "$inputs/speech/$1" -name '*.wav' | wc -l; }
length() { soxi -D "$inputs/speech/$1"/*.wav | awk '{ s += $1 } END { printf "%.1f", s }'; }
versions=$(dpkg-query -W -f='${Package} ${Version}, ' sox soundstretch rubberband-cli sonic ffmpeg | sed 's/, $//')
# shellcheck disable=SC2086
"$python" "$here/report.py" "$work/measurements.tsv" "$work/throughput.tsv" "$speeds" $engines \
    --note "run: $(date -u '+%Y-%m-%d %H:%M UTC')${quick:+ (quick)}, $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo 'no git')" \
    --note "machine: $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores, shared), $(uname -sr)" \
    --note "speech: 8 kHz $(count 8k) files ($(length 8k) s), 16 kHz $(count 16k) files ($(length 16k) s), 44.1 kHz stereo $(count 44k) files ($(length 44k) s); tones 150, 440, 1000 Hz, 5 s each" \
    --note "$native_note" \
    --note "classic engine: $LENTAVO_TOOL; at 16 and 44.1 kHz the tool converts to 8 kHz mono itself and its output is resampled back (sox rate -v) for scoring" \
    --note "peers: $versions" \
    --note "throughput: $(soxi -D "$inputs/long/8k.wav" | cut -d. -f1) s of speech per rate, fastest of $repeats runs" \
    >"$work/results.md"
cat "$work/results.md"
echo "run.sh: tables written to $work/results.md" >&2
