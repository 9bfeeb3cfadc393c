#!/bin/sh
# Times one engine on the long inputs, one run at a time:
#   throughput.sh INPUTS WORKDIR SPEEDS REPEATS ENGINE > ENGINE.tsv
# SPEEDS is comma-separated. For each rate and speed it writes: engine, rate,
# speed, seconds of the long input, its fastest wall-clock seconds of REPEATS
# runs, then the same two for the input's first second (nan where the engine
# failed). The time is the engine's whole command (engines.sh leaves out its
# own probes and conversions), so it includes process start-up and file
# reading and writing, for every engine alike; the short run shows how much
# of it that is.
set -eu
here=$(dirname "$0")
inputs=$1 work=$2 speeds=$3 repeats=$4 engine=$5
mkdir -p "$work"

# fastest IN SPEED: the fastest of REPEATS runs, in seconds.
fastest() {
    best=nan
    out="$work/$engine-$(basename "$1" .wav)-$2.wav"
    i=0
    while [ "$i" -lt "$repeats" ]; do
        if ENGINE_SECONDS_FILE="$out.seconds" \
            sh "$here/engines.sh" "$engine" "$2" "$1" "$out" >"$out.log" 2>&1; then
            best=$(awk -v t="$(cat "$out.seconds")" -v best="$best" \
                'BEGIN { if (best == "nan" || t + 0 < best + 0) best = t; print best }')
        fi
        rm -f "$out" "$out.seconds"
        i=$((i + 1))
    done
    echo "$best"
}

for rate in 8k 16k 44k; do
    long="$inputs/long/$rate.wav"
    short="$inputs/long/$rate-1s.wav"
    for speed in $(echo "$speeds" | tr ',' ' '); do
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$engine" "$rate" "$speed" \
            "$(soxi -D "$long")" "$(fastest "$long" "$speed")" \
            "$(soxi -D "$short")" "$(fastest "$short" "$speed")"
    done
done
