#!/bin/sh
# Fails unless the man page and the README list exactly the output
# extensions `lentavo --help` gives, in the same order. The help takes them
# from the tool's format table, so the two documents follow the table.
# Usage: check_output_formats.sh TOOL MANPAGE README
set -eu
tool="$1"
man="$2"
readme="$3"
# The text between two markers, across line breaks.
between() { tr '\n' ' ' | sed -n "s/.*$1\(.*\)$2.*/\1/p"; }
extensions() { grep -oE '\.[a-z0-9]+' | tr '\n' ' '; }
from_help=$("$tool" --help | between 'extension names: ' ', WAV when' | extensions)
from_man=$(sed 's/\\f[BRIP]//g' "$man" | between 'extension names: ' '; WAV when' | extensions)
from_readme=$(between 'extension names (`' '`; WAV without' <"$readme" | extensions)
if [ -z "$from_help" ]; then
    echo "lentavo --help lists no output extensions" >&2
    exit 1
fi
status=0
for doc in man readme; do
    eval "listed=\$from_$doc"
    if [ "$listed" != "$from_help" ]; then
        echo "the $doc lists other output extensions than the tool's format table" >&2
        echo "table: $from_help" >&2
        echo "$doc: $listed" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "man page and README list the table's extensions: $from_help"
exit "$status"
