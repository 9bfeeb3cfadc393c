#!/bin/sh
# Fails unless the man page and the README state the native engine's ranges
# (speeds and length factors, sample rates, channels) as `lentavo --help`
# gives them. The help takes them from the engine's constants, so the two
# documents follow the engine.
# Usage: check_documented_ranges.sh TOOL MANPAGE README
set -eu
tool="$1"
man="$2"
readme="$3"
# A document as one line, without roff fonts and with single spaces.
flat() { sed 's/\\f[BRIP]//g; s/\\-/-/g' "$1" | tr '\n' ' ' | tr -s ' '; }
help=$("$tool" --help | tr '\n' ' ' | tr -s ' ')
number='[0-9][0-9.]*'
speeds=$(echo "$help" | sed -n "s/.*--speed X [^(]*(from \($number up to $number\); default 1.*/\1/p")
rates=$(echo "$help" | sed -n "s/.*--rate HZ output sample rate, from \($number\) up to \($number\);.*/\1 \2/p")
channels=$(echo "$help" | sed -n "s/.* its 1 to \([0-9]*\) channels;.*/\1/p")
pauses=$(echo "$help" | sed -n "s/.*--max-pause MS play each pause at most MS milliseconds (from \($number up to $number\));.*/\1/p")
smart=$(echo "$help" | sed -n "s/.*--smart shorten pauses: \(--max-pause $number --pause-speed $number\).*/\1/p")
if [ -z "$speeds" ] || [ -z "$rates" ] || [ -z "$channels" ] || [ -z "$pauses" ] || [ -z "$smart" ]; then
    echo "lentavo --help no longer words the ranges as this check expects" >&2
    exit 1
fi
low_rate=${rates% *}
high_rate=${rates#* }
speeds_to=$(echo "$speeds" | sed 's/ up to / to /')
status=0
require() {  # require DOC-NAME TEXT PHRASE
    case "$2" in
    *"$3"*) ;;
    *)
        echo "the $1 does not say \"$3\", as the engine's ranges give it" >&2
        status=1
        ;;
    esac
}
man_text=$(flat "$man")
require "man page" "$man_text" "speed: 1.5 plays 1.5 times as fast. From $speeds;"
require "man page" "$man_text" "twice as long. From $speeds;"
require "man page" "$man_text" "native engine, from $low_rate up to $high_rate:"
require "man page" "$man_text" "sample rate ($low_rate to $high_rate Hz) and its 1 to $channels channels"
require "man page" "$man_text" "more than $channels channels"
require "man page" "$man_text" "at most MS milliseconds of output, from $pauses (native engine only)"
require "man page" "$man_text" "the tested default, $smart"
readme_text=$(flat "$readme")
require README "$readme_text" "and channels (1 to $channels, spliced together"
require README "$readme_text" "($low_rate to $high_rate Hz, 1 to $channels channels)"
require README "$readme_text" "| $speeds_to / $speeds_to |"
require README "$readme_text" "\`--rate\` ($low_rate to $high_rate Hz;"
require README "$readme_text" "speeds $speeds_to, exact"
require README "$readme_text" "sample rate ($low_rate to $high_rate Hz), the channels (1 to $channels, interleaved)"
[ "$status" -eq 0 ] && echo "man page and README give the native ranges: speeds $speeds, $low_rate to $high_rate Hz, 1 to $channels channels"
exit "$status"
