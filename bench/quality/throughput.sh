#!/bin/sh
# Times one engine on the long inputs, one run at a time:
#   throughput.sh INPUTS WORKDIR SPEEDS REPEATS ENGINE > ENGINE.tsv
# SPEEDS is comma-separated. Writes: engine, rate, speed, input seconds,
# fastest wall-clock seconds of REPEATS runs (nan if the engine failed). The
# time is the engine's whole command (engines.sh leaves out its own probes
# and conversions), so it includes process start-up and file reading and
# writing, for every engine alike.
set -eu
here=$(dirname "$0")
inputs=$1 work=$2 speeds=$3 repeats=$4 engine=$5
mkdir -p "$work"

for rate in 8k 16k 44k; do
    in="$inputs/long/$rate.wav"
    seconds=$(soxi -D "$in")
    for speed in $(echo "$speeds" | tr ',' ' '); do
        best=nan
        out="$work/$engine-$rate-$speed.wav"
        i=0
        while [ "$i" -lt "$repeats" ]; do
            if ENGINE_SECONDS_FILE="$out.seconds" \
                sh "$here/engines.sh" "$engine" "$speed" "$in" "$out" >"$out.log" 2>&1; then
                best=$(awk -v t="$(cat "$out.seconds")" -v best="$best" \
                    'BEGIN { if (best == "nan" || t + 0 < best + 0) best = t; print best }')
            fi
            rm -f "$out" "$out.seconds"
            i=$((i + 1))
        done
        printf '%s\t%s\t%s\t%s\t%s\n' "$engine" "$rate" "$speed" "$seconds" "$best"
    done
done
