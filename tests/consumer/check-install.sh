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
    include_dir=/usr/include
else
    prefix=$(cd "$1" && pwd)
    prefix_args="-DCMAKE_PREFIX_PATH=$prefix"
    libdir=$(dirname "$(find "$prefix" -name 'libLentavo.so*' | head -n 1)")
    export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    export PKG_CONFIG_PATH="$libdir/pkgconfig"
    plain_args="-I$prefix/include -L$libdir"
    include_dir="$prefix/include"
fi

# Each installed C++ header compiles by itself as C++17, as a host that
# includes it first builds it.
for header in "$include_dir"/lentavo/*.h; do
    echo "#include <lentavo/$(basename "$header")>" |
        c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$include_dir" -x c++ -
done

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
echo "each header compiled alone; find_package, pkg-config and -llentavo consumers built and ran"
