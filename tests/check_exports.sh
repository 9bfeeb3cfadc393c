#!/bin/sh
# Fails unless the shared library's dynamic symbol table defines exactly the
# functions the public header declares.
# Usage: check_exports.sh LIBRARY HEADER
set -eu
lib="$1"
header="$2"
expected=$(sed -n 's/.*LENTAVO_CALL \([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)
actual=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
    echo "the dynamic symbols of $lib differ from the functions in $header" >&2
    echo "exported: $(echo $actual)" >&2
    echo "declared: $(echo $expected)" >&2
    exit 1
fi
echo "exports: $(echo $actual)"
