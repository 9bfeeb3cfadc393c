#!/bin/sh
# Fails unless every header an install puts under PREFIX/include compiles on
# its own, as the first and only include of a translation unit: the C++
# headers (PREFIX/include/lentavo/) as C++17, the C API headers beside that
# folder as C and as C++17. Whatever the install rules add is covered.
# Usage: check_installed_headers.sh PREFIX CC CXX
set -eu
include="$1/include"
cc="$2"
cxx="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags="-Wall -Wextra -Wpedantic -Werror -I$include"
checked=""
compile() {  # compile COMPILER STD SUFFIX HEADER
    printf '#include <%s>\n' "$4" >"$work/alone.$3"
    # shellcheck disable=SC2086
    if ! "$1" -std="$2" $flags -fsyntax-only "$work/alone.$3"; then
        echo "$4 does not compile on its own as $2" >&2
        exit 1
    fi
}
for path in "$include"/*.h; do
    [ -e "$path" ] || continue
    header=${path#"$include"/}
    compile "$cc" c99 c "$header"
    compile "$cxx" c++17 cpp "$header"
    checked="$checked $header"
done
for path in "$include"/lentavo/*.h; do
    [ -e "$path" ] || continue
    header=${path#"$include"/}
    compile "$cxx" c++17 cpp "$header"
    checked="$checked $header"
done
case "$checked " in
*" lentavo.h "*) ;;
*)
    echo "the install put no lentavo.h under $include" >&2
    exit 1
    ;;
esac
echo "each compiles alone:$checked"
