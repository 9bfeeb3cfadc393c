#!/bin/sh
# Fails unless the man page documents exactly the options `lentavo --help`
# lists, short and long.
# Usage: check_manpage.sh TOOL MANPAGE
set -eu
tool="$1"
man="$2"
options() { grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' | sed 's/^[ ,]*//' | sort -u; }
from_help=$("$tool" --help | grep -E '^ +-' | options)
from_man=$(sed 's/\\f[BRIP]//g; s/\\-/-/g' "$man" | grep -A1 '^\.TP' | grep -E '^-' | options)
if [ "$from_help" != "$from_man" ]; then
    echo "lentavo --help and $man list different options" >&2
    echo "help: $(echo $from_help)" >&2
    echo "man:  $(echo $from_man)" >&2
    exit 1
fi
echo "help and man page agree: $(echo $from_help)"
