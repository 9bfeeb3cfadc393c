#!/bin/sh
# The music and noise conditions:  music.sh RUN_DIR [--quick] [ENGINE...]
# RUN_DIR is run.sh's build/quality/MODE (its inputs/ already made). Makes
# the conditions' inputs (music_inputs.py), runs the engines named (every
# available one by default) at 0.7, 1.5 and 2.0 with the round trip for the
# speech conditions, scores every engine with outputs there and prints the
# tables, also written to RUN_DIR/music.md. Environment as for engines.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
speeds="0.7,1.5,2.0"
jobs=4
run=$(cd "$1" && pwd)
shift
quick=""
if [ "${1:-}" = "--quick" ]; then quick=--quick; shift; fi
engines=${*:-$(sh "$here/engines.sh" --list | tr '\n' ' ')}

inputs="$run/music/inputs"
outputs="$run/music/out"
mkdir -p "$inputs" "$outputs"
"$python" "$here/music_inputs.py" "$run/inputs" "$inputs" $quick

joblist="$run/music/jobs.txt"
: >"$joblist"
for engine in $engines; do
    rm -rf "${outputs:?}/$engine"
    for speed in $(echo "$speeds" | tr ',' ' '); do
        for condition in alone bed call; do
            for in in "$inputs/$condition"/*.wav; do
                o="$outputs/$engine/$condition/$(basename "$in" .wav)@$speed"
                if [ "$condition" = alone ]; then
                    echo "$engine $speed $in $o.wav" >>"$joblist"
                else
                    echo "$engine $speed $in $o.wav $o.rt.wav" >>"$joblist"
                fi
            done
        done
    done
done
echo "music.sh: $(wc -l <"$joblist") stretch jobs, $jobs at a time" >&2
xargs -P "$jobs" -L 1 sh "$here/stretch_job.sh" <"$joblist"

# Scores for the engines run now; the others' from the last run are kept.
mkdir -p "$run/music/scores"
for engine in $engines; do
    (cd "$here" && "$python" music_score.py "$inputs" "$outputs" "$speeds" "$engine") \
        >"$run/music/scores/$engine.tsv"
done
(cd "$here" && "$python" music_score.py "$inputs" "$outputs" "$speeds" ideal) >"$run/music/scores/ideal.tsv"
shown=""
for e in $(sh "$here/engines.sh" --all); do
    if [ -s "$run/music/scores/$e.tsv" ]; then shown="$shown $e"; fi
done
cat "$run/music/scores/"*.tsv >"$run/music/measurements.tsv"
# shellcheck disable=SC2086
(cd "$here" && "$python" music_report.py "$run/music/measurements.tsv" "$speeds" $shown \
    --note "music alone: triangle chords (A2 C#3 E3, A3 C#4 E4, D3 F3 A3, G2 B2 D3 F3; odd partials to 5 kHz) and a bed of four chords at 44.1 kHz, asc-music excerpts at 22.05 kHz stereo" \
    --note "speech over music: the 16 kHz speech with an asc-music excerpt 12, 15 or 18 dB under it; call noise: the 8 kHz speech with the other talkers 15 dB and pink noise 20 dB under it" \
    --note "round-trip STOI: stoi.py, the round trip against the input") >"$run/music.md"
cat "$run/music.md"
