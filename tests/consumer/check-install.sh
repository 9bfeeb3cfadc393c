#!/bin/sh
# Builds the consumer project against an installed Lentavo, once with
# find_package and once with pkg-config, and runs what it built.
# Usage: check-install.sh PREFIX    (a `cmake --install --prefix` tree)
#        check-install.sh --system  (installed in the system, e.g. the .deb)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$1" = "--system" ]; then
    prefix_args=""
else
    prefix=$(cd "$1" && pwd)
    prefix_args="-DCMAKE_PREFIX_PATH=$prefix"
    libdir=$(dirname "$(find "$prefix" -name 'libLentavo.so*' | head -n 1)")
    export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export PKG_CONFIG_PATH="$libdir/pkgconfig"
fi

# shellcheck disable=SC2086
cmake -S "$here" -B "$work/cmake" $prefix_args >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/c_host"
"$work/cmake/cpp_host"

cc -o "$work/pc_host" "$here/c_host.c" $(pkg-config --cflags --libs lentavo)
"$work/pc_host"
echo "find_package and pkg-config consumers built and ran"
