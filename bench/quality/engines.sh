#!/bin/sh
# Runs one engine once:  engines.sh ENGINE SPEED IN.wav OUT.wav
#   engines.sh --list     prints the engines this machine can run, one a line
#   engines.sh --all      prints every engine the harness knows
# SPEED is the playing speed (1.5 plays 1.5 times as fast). Every engine gets
# the same 16-bit WAV and gives back a 16-bit WAV at the input's rate and
# channels. Environment: LENTAVO_NATIVE (the native_stretch driver),
# LENTAVO_TONAL (the tonal_stretch driver: the tonal path alone, for the
# music condition; LENTAVO_TONAL_FRAME_MS its frame), LENTAVO_TOOL (the lentavo tool, classic engine); with ENGINE_SECONDS_FILE
# set, the wall-clock seconds of the engine's own commands (not the probes
# and conversions the harness adds around them) are written to that file.
set -eu

all_engines="native native-low native-tonal classic sox soundstretch soundstretch-speech rubberband rubberband-r3 sonic ffmpeg scaletempo"

available() {
    case "$1" in
        native | native-low) [ -n "${LENTAVO_NATIVE:-}" ] && [ -x "$LENTAVO_NATIVE" ] ;;
        native-tonal) [ -n "${LENTAVO_TONAL:-}" ] && [ -x "$LENTAVO_TONAL" ] ;;
        classic) [ -n "${LENTAVO_TOOL:-}" ] && [ -x "$LENTAVO_TOOL" ] ;;
        soundstretch | soundstretch-speech) command -v soundstretch >/dev/null ;;
        rubberband | rubberband-r3) command -v rubberband >/dev/null ;;
        scaletempo) /usr/bin/python3 -c 'import gi; gi.require_version("Gst", "1.0"); from gi.repository import Gst; Gst.init(None); assert Gst.ElementFactory.find("scaletempo")' 2>/dev/null ;;
        *) command -v "$1" >/dev/null ;;
    esac
}

if [ "${1:-}" = "--all" ]; then
    echo "$all_engines" | tr ' ' '\n'
    exit 0
fi
if [ "${1:-}" = "--list" ]; then
    for e in $all_engines; do
        if available "$e"; then echo "$e"; fi
    done
    exit 0
fi

if [ $# -ne 4 ]; then
    echo "usage: engines.sh ENGINE SPEED IN.wav OUT.wav | engines.sh --list" >&2
    exit 1
fi
engine=$1 speed=$2 in=$3 out=$4

elapsed_ns=0
timed() {
    t0=$(date +%s%N)
    "$@"
    t1=$(date +%s%N)
    elapsed_ns=$((elapsed_ns + t1 - t0))
}

# ffmpeg's atempo takes 0.5..100 per filter; slower speeds chain several.
atempo_chain() {
    awk -v s="$1" 'BEGIN {
        chain = ""
        while (s < 0.5) { chain = chain "atempo=0.5,"; s /= 0.5 }
        printf "%satempo=%.10g\n", chain, s
    }'
}

# The lentavo tool works at 8 kHz mono: it converts other input itself
# (libsoxr), and the result is brought back to the input's rate and channels
# with sox's high-quality resampler so it can be scored against the input.
# A tool that has a native engine is asked for the classic one.
classic() {
    extra=""
    if "$LENTAVO_TOOL" --help 2>&1 | grep -q -- '--classic'; then extra="--classic"; fi
    rate=$(soxi -r "$in")
    channels=$(soxi -c "$in")
    if [ "$rate" = 8000 ] && [ "$channels" = 1 ]; then
        timed "$LENTAVO_TOOL" $extra -q -s "$speed" "$in" "$out"
    else
        timed "$LENTAVO_TOOL" $extra -q -s "$speed" "$in" "$out.8k.wav"
        sox -D "$out.8k.wav" -b 16 "$out" channels "$channels" rate -v "$rate"
        rm -f "$out.8k.wav"
    fi
}

# The sonic tool reads and writes mono only, so each channel goes through it
# on its own and the results are interleaved again.
sonic_per_channel() {
    channels=$(soxi -c "$in")
    if [ "$channels" = 1 ]; then
        timed sonic -s "$speed" "$in" "$out"
        return
    fi
    parts=""
    c=1
    while [ "$c" -le "$channels" ]; do
        sox -D "$in" "$out.in$c.wav" remix "$c"
        timed sonic -s "$speed" "$out.in$c.wav" "$out.out$c.wav"
        parts="$parts $out.out$c.wav"
        c=$((c + 1))
    done
    # shellcheck disable=SC2086
    sox -D -M $parts "$out"
    c=1
    while [ "$c" -le "$channels" ]; do
        rm -f "$out.in$c.wav" "$out.out$c.wav"
        c=$((c + 1))
    done
}

percent=$(awk -v s="$speed" 'BEGIN { printf "%.10g", (s - 1) * 100 }')
case "$engine" in
    native) timed "$LENTAVO_NATIVE" "$speed" "$in" "$out" ;;
    native-low) export LENTAVO_NATIVE_LATENCY=low; timed "$LENTAVO_NATIVE" "$speed" "$in" "$out" ;;
    native-tonal) timed "$LENTAVO_TONAL" "$speed" "$in" "$out" ;;
    classic) classic ;;
    sox) timed sox -D "$in" "$out" tempo -s "$speed" ;;
    soundstretch) timed soundstretch "$in" "$out" -tempo="$percent" ;;
    soundstretch-speech) timed soundstretch "$in" "$out" -tempo="$percent" -speech ;;
    rubberband) timed rubberband -q -T "$speed" "$in" "$out" ;;
    rubberband-r3) timed rubberband -q -3 -T "$speed" "$in" "$out" ;;
    sonic) sonic_per_channel ;;
    ffmpeg)
        filter=$(atempo_chain "$speed")
        timed ffmpeg -nostdin -loglevel error -y -i "$in" -af "$filter" -c:a pcm_s16le "$out" ;;
    # GStreamer's scaletempo, driven as a player drives it: a seek whose rate is the speed.
    scaletempo) timed /usr/bin/python3 "$(dirname "$0")/../gst_tempo.py" --stretch scaletempo "$speed" "$in" "$out" ;;
    *) echo "engines.sh: unknown engine '$engine'" >&2; exit 1 ;;
esac

if [ -n "${ENGINE_SECONDS_FILE:-}" ]; then
    awk -v ns="$elapsed_ns" 'BEGIN { printf "%.6f\n", ns / 1e9 }' >"$ENGINE_SECONDS_FILE"
fi
