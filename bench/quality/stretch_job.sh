#!/bin/sh
# One unit of work for the parallel runner:
#   stretch_job.sh ENGINE SPEED IN.wav OUT.wav [BACK.wav]
# Stretches IN at SPEED into OUT and, when BACK is given, OUT at 1/SPEED into
# BACK (the round trip). Engine messages go to OUT.log; a failure leaves no
# output file and a line in OUT.failed, and never stops the other jobs.
set -u
here=$(dirname "$0")
engine=$1 speed=$2 in=$3 out=$4 back=${5:-}

mkdir -p "$(dirname "$out")"
if ! sh "$here/engines.sh" "$engine" "$speed" "$in" "$out" >"$out.log" 2>&1 || [ ! -s "$out" ]; then
    rm -f "$out"
    echo "$engine $speed $in" >"$out.failed"
    exit 0
fi
if [ -n "$back" ]; then
    inverse=$(awk -v s="$speed" 'BEGIN { printf "%.10g", 1 / s }')
    if ! sh "$here/engines.sh" "$engine" "$inverse" "$out" "$back" >>"$out.log" 2>&1 || [ ! -s "$back" ]; then
        rm -f "$back"
        echo "$engine $inverse $out (round trip)" >"$out.failed"
    fi
fi
exit 0
