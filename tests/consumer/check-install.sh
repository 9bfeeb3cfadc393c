#!/bin/sh
# Builds the consumer project against an installed Lentavo, with
# find_package, with pkg-config and with a plain -llentavo, and runs what it
# built.
# Usage: check-install.sh PREFIX    (a `cmake --install --prefix` tree)
#        check-install.sh --system  (installed in the system, e.g. the .deb)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$1" = "--system" ]; then
    prefix_args=""
    plain_args=""
else
    prefix=$(cd "$1" && pwd)
    prefix_args="-DCMAKE_PREFIX_PATH=$prefix"
    libdir=$(dirname "$(find "$prefix" -name 'libLentavo.so*' | head -n 1)")
    export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export PKG_CONFIG_PATH="$libdir/pkgconfig"
    plain_args="-I$prefix/include -L$libdir"
fi

# shellcheck disable=SC2086
cmake -S "$here" -B "$work/cmake" $prefix_args >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/c_host"
"$work/cmake/cpp_host"

cc -o "$work/pc_host" "$here/c_host.c" $(pkg-config --cflags --libs lentavo)
"$work/pc_host"

# shellcheck disable=SC2086
cc -o "$work/plain_host" "$here/c_host.c" $plain_args -llentavo
"$work/plain_host"
# The link name is for linking only: the host must load the library by its soname.
readelf -d "$work/plain_host" | grep -q 'NEEDED.*\[libLentavo\.so\.1\]'

# `man lentavo` finds the page of a tree whose bin/ is on PATH (man derives
# share/man from it), as after `cmake --install build/... --prefix ~/.local`.
if [ "$1" != "--system" ] && command -v man >/dev/null; then
    page=$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w lentavo)
    [ "$page" = "$prefix/share/man/man1/lentavo.1" ] || { echo "man lentavo found '$page'" >&2; exit 1; }
fi
echo "find_package, pkg-config and -llentavo consumers built and ran; man lentavo found the page"
