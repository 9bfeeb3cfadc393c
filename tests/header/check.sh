#!/bin/sh
# The public C header compiles cleanly as C89, C99, C11 and as C++98 to C++20,
# leaves a host's own names alone, and makes the compiler warn when a result
# that must be checked is dropped. Usage: check.sh CC CXX INCLUDE-DIR
set -eu
cc="$1"
cxx="$2"
include="$3"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags="-Wall -Wextra -pedantic -Werror -I$include"
for std in c89 c99 c11; do
    # shellcheck disable=SC2086
    "$cc" -std=$std $flags -fsyntax-only "$here/short_names_off.c"
done
cp "$here/short_names_off.c" "$work/short_names_off.cpp"
for std in c++98 c++11 c++20; do
    # shellcheck disable=SC2086
    "$cxx" -std=$std $flags -fsyntax-only "$work/short_names_off.cpp"
done
# Compiled, not only parsed: the compiler finds dropped results after parsing.
# shellcheck disable=SC2086
if "$cc" -std=c99 $flags -Werror=unused-result -c -o "$work/ignored_result.o" "$here/ignored_result.c" \
    2>"$work/warning"; then
    echo "a dropped lentavo_stream_flush result went unnoticed" >&2
    exit 1
fi
grep -q "lentavo_stream_flush" "$work/warning"
echo "lentavo.h: C89/C99/C11 and C++98/11/20 clean; dropped results warned about"
