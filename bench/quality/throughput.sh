#!/bin/sh
# Times each engine on the long inputs, one run at a time:
#   throughput.sh INPUTS WORKDIR SPEEDS REPEATS ENGINE... > throughput.tsv
# SPEEDS is comma-separated. Writes: engine, rate, speed, input seconds,
# fastest wall-clock seconds of REPEATS runs (nan if the engine failed). The
# time is the whole command, so it includes process start-up and file
# reading and writing, for every engine alike.
set -eu
here=$(dirname "$0")
inputs=$1 work=$2 speeds=$3 repeats=$4
shift 4
mkdir -p "$work"

now() { date +%s.%N; }

for rate in 8k 16k 44k; do
    in="$inputs/long/$rate.wav"
    seconds=$(soxi -D "$in")
    for engine in "$@"; do
        for speed in $(echo "$speeds" | tr ',' ' '); do
            best=nan
            i=0
            while [ "$i" -lt "$repeats" ]; do
                out="$work/$engine-$rate-$speed.wav"
                start=$(now)
                if sh "$here/engines.sh" "$engine" "$speed" "$in" "$out" >"$out.log" 2>&1; then
                    end=$(now)
                    best=$(awk -v a="$start" -v b="$end" -v best="$best" \
                        'BEGIN { t = b - a; if (best == "nan" || t < best) best = t; print best }')
                fi
                rm -f "$out"
                i=$((i + 1))
            done
            printf '%s\t%s\t%s\t%s\t%s\n' "$engine" "$rate" "$speed" "$seconds" "$best"
        done
    done
done
