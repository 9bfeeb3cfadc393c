#!/bin/sh
# Peak memory of the lentavo tool on 1 minute and 1 hour of speech, measured
# with /usr/bin/time -v: streaming keeps it flat whatever the input's length.
# Usage: bench/growth.sh [BUILD-DIR]   (default build/release)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
tool="$build/tools/lentavo"
[ -x "$tool" ] || { echo "growth.sh: build $tool first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "growth.sh: needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The bundled sample as raw PCM (the .raw extension picks the format),
# repeated to each length.
"$tool" -q examples/voicemail.wav "$work/one.raw"
for seconds in 60 3600; do
    bytes=$((seconds * 16000))
    : > "$work/in.raw"
    while [ "$(wc -c < "$work/in.raw")" -lt "$bytes" ]; do
        cat "$work/one.raw" >> "$work/in.raw"
    done
    truncate -s "$bytes" "$work/in.raw"
    /usr/bin/time -v "$tool" -q --raw --speed 1.5 "$work/in.raw" "$work/out.raw" 2> "$work/time.txt"
    rss=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
    printf '%6d s of audio: peak RSS %s KiB, wall %s\n' "$seconds" "$rss" "$wall"
done
