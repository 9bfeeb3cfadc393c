#!/bin/sh
# Fails unless the shared library's dynamic symbol table defines exactly the
# two exported functions.
set -eu
lib="$1"
expected="DllZo_Calc
DllZo_SetRate"
actual=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
    echo "unexpected dynamic symbols in $lib:" >&2
    echo "$actual" >&2
    exit 1
fi
echo "exports: $(echo "$actual" | tr '\n' ' ')"
