#!/bin/sh
# The quality harness, one command:
#   bench/quality/run.sh [--quick] [--engines NAME,NAME...]
# Installs its Debian packages (as root; otherwise says which), builds the
# lentavo tool unless $LENTAVO_TOOL names one and the native engine's driver
# unless $LENTAVO_NATIVE names one, checks its own measures,
# prepares the inputs, runs every engine at every speed, scores the outputs,
# times the engines and prints the tables, also written to
# build/quality/MODE/results.md (MODE is full or quick).
# $LENTAVO_NATIVE names the native engine's driver (native_stretch SPEED IN
# OUT), by default the one built here; set it empty to skip that engine. --engines runs only the engines
# named; the others' results from the last run in the same mode are kept.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
python=/usr/bin/python3
speeds="0.5,0.7,1.5,2.0,2.5"
jobs=4

usage() { echo "usage: bench/quality/run.sh [--quick] [--engines NAME,NAME...]" >&2; exit 1; }
quick=""
only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=--quick ;;
        --engines) [ $# -ge 2 ] || usage; only=$(echo "$2" | tr ',' ' '); shift ;;
        *) usage ;;
    esac
    shift
done
if [ -n "$quick" ]; then mode=quick; repeats=1; else mode=full; repeats=5; fi
work="$root/build/quality"
run="$work/$mode"

# 1. Packages: the recordings, the metrics' Python, the peers and, unless a
# tool is given, what building the tool needs.
groups=quality
if [ -z "${LENTAVO_TOOL:-}" ] || [ -z "${LENTAVO_NATIVE+set}" ]; then
    groups="$groups build"
fi
# shellcheck disable=SC2086
sh "$root/scripts/install-deps.sh" $groups

# 2. The classic engine (the tool with --classic) and the native one (its
# driver): the given programs, or this tree's, built in release mode.
if [ -z "${LENTAVO_TOOL:-}" ] || [ -z "${LENTAVO_NATIVE+set}" ]; then
    echo "run.sh: building the lentavo tool and the native driver in build/quality/tool" >&2
    cmake -S "$root" -B "$work/tool" -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
    cmake --build "$work/tool" -j "$jobs" --target lentavo native_stretch >/dev/null
fi
if [ -z "${LENTAVO_TOOL:-}" ]; then
    LENTAVO_TOOL=$(find "$work/tool" -name lentavo -type f -perm -u+x | head -n 1)
fi
if [ -z "${LENTAVO_NATIVE+set}" ]; then
    LENTAVO_NATIVE=$(find "$work/tool" -name native_stretch -type f -perm -u+x | head -n 1)
fi
export LENTAVO_TOOL
if [ -n "${LENTAVO_NATIVE:-}" ] && [ ! -x "$LENTAVO_NATIVE" ]; then
    echo "run.sh: LENTAVO_NATIVE=$LENTAVO_NATIVE is not an executable; native engine skipped" >&2
fi
export LENTAVO_NATIVE="${LENTAVO_NATIVE:-}"
available=$(sh "$here/engines.sh" --list | tr '\n' ' ')
engines=""
for e in ${only:-$available}; do
    case " $available " in
        *" $e "*) engines="$engines $e" ;;
        *) echo "run.sh: engine '$e' is not available here; skipped" >&2 ;;
    esac
done
echo "run.sh: engines:$engines" >&2

# 3. The measures themselves, on signals whose right answer is known.
"$python" "$here/selftest.py"

# 4. Inputs, kept between runs.
inputs="$run/inputs"
sh "$here/inputs.sh" "$inputs" $quick
mkdir -p "$run/out" "$run/scores" "$run/throughput"

# 5. Each engine at every speed: speech with its round trip, and the tones.
joblist="$run/jobs.txt"
: >"$joblist"
for engine in $engines; do
    rm -rf "${run:?}/out/$engine"
    for speed in $(echo "$speeds" | tr ',' ' '); do
        for rate in 8k 16k 44k 48k; do
            for in in "$inputs/speech/$rate"/*.wav; do
                o="$run/out/$engine/speech/$rate/$(basename "$in" .wav)@$speed"
                echo "$engine $speed $in $o.wav $o.rt.wav" >>"$joblist"
            done
            for in in "$inputs/tone/$rate"/*.wav; do
                o="$run/out/$engine/tone/$rate/$(basename "$in" .wav)@$speed"
                echo "$engine $speed $in $o.wav" >>"$joblist"
            done
        done
    done
done
echo "run.sh: $(wc -l <"$joblist") stretch jobs, $jobs at a time" >&2
start=$(date +%s)
xargs -P "$jobs" -L 1 sh "$here/stretch_job.sh" <"$joblist"
echo "run.sh: stretched in $(($(date +%s) - start)) s" >&2
failures=0
for engine in $engines; do
    failures=$((failures + $(find "$run/out/$engine" -name '*.failed' | wc -l)))
done
if [ "$failures" -gt 0 ]; then
    echo "run.sh: $failures jobs failed; see the .failed and .log files under $run/out" >&2
fi

# 6. Scores, then throughput with nothing else of ours running.
for engine in $engines; do
    "$python" "$here/score.py" "$inputs" "$run/out" "$speeds" "$engine" >"$run/scores/$engine.tsv"
done
echo "run.sh: scored; timing throughput" >&2
for engine in $engines; do
    sh "$here/throughput.sh" "$inputs" "$run/throughput/work" "$speeds" "$repeats" "$engine" \
        >"$run/throughput/$engine.tsv"
done

# 7. The tables: every engine with results in this mode, in the usual order.
shown=""
reused=""
for e in $(sh "$here/engines.sh" --all); do
    if [ ! -s "$run/scores/$e.tsv" ] || [ ! -s "$run/throughput/$e.tsv" ]; then continue; fi
    shown="$shown $e"
    case " $engines " in
        *" $e "*) ;;
        *) reused="$reused $e ($(date -u -r "$run/scores/$e.tsv" '+%Y-%m-%d %H:%M'))" ;;
    esac
done
case " $shown " in
    *" native "*) native_note="native engine: ${LENTAVO_NATIVE#"$root"/}" ;;
    *) native_note="native engine: not measured (set LENTAVO_NATIVE to its native_stretch driver)" ;;
esac
count() { find "$inputs/speech/$1" -name '*.wav' | wc -l; }
length() { soxi -D "$inputs/speech/$1"/*.wav | awk '{ s += $1 } END { printf "%.1f", s }'; }
versions=$(dpkg-query -W -f='${Package} ${Version}, ' sox soundstretch rubberband-cli sonic ffmpeg | sed 's/, $//')
set -- \
    --note "run: $(date -u '+%Y-%m-%d %H:%M UTC') ($mode), tree $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo 'not in git')" \
    --note "machine: $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores, shared), $(uname -sr)" \
    --note "speech: 8 kHz mono $(count 8k) files ($(length 8k) s), 16 kHz mono $(count 16k) files ($(length 16k) s), 44.1 kHz stereo $(count 44k) files ($(length 44k) s), 48 kHz stereo with a 0.25 ms image $(count 48k) files ($(length 48k) s); sines at 150, 440 and 1000 Hz, 5 s, at each rate" \
    --note "$native_note" \
    --note "classic engine: ${LENTAVO_TOOL#"$root"/}; at 16 and 44.1 kHz the tool converts to 8 kHz mono itself and its output is resampled back (sox rate -v) for scoring; its throughput there is the tool's alone, conversion included" \
    --note "peers: $versions" \
    --note "throughput: $(soxi -D "$inputs/long/8k.wav" | cut -d. -f1) s of speech per rate, fastest of $repeats runs"
if [ -n "$reused" ]; then set -- "$@" --note "results kept from earlier runs:$reused"; fi
# shellcheck disable=SC2086
cat "$run/scores/"*.tsv >"$run/measurements.tsv"
cat "$run/throughput/"*.tsv >"$run/throughput.tsv"
# shellcheck disable=SC2086
"$python" "$here/report.py" "$run/measurements.tsv" "$run/throughput.tsv" "$speeds" $shown "$@" \
    >"$run/results.md"
# 8. Pause shortening (smart speed) on the same speech, with the tool.
echo "run.sh: measuring smart speed" >&2
"$python" "$here/smart_speed.py" "$inputs" "$run/smart" "$LENTAVO_TOOL" >>"$run/results.md"
# Its word error rate on all of the recognisers' test speech, with
# bootstrap intervals (about 10 minutes; full runs only).
if [ -z "$quick" ]; then
    "$python" "$here/smart_wer.py" "$run/smart-wer" "$LENTAVO_TOOL" --jobs "$jobs" >>"$run/results.md"
fi
cat "$run/results.md"
echo "run.sh: tables written to $run/results.md" >&2

# 8. The music and noise conditions, the same engines (music.sh).
# shellcheck disable=SC2086
sh "$here/music.sh" "$run" $quick $engines
echo "run.sh: music and noise tables written to $run/music.md" >&2
if [ "$failures" -gt 0 ]; then
    echo "run.sh: $failures stretch jobs failed (shown as 'fail' in the tables)" >&2
    exit 2
fi
