#!/bin/sh
# Builds the Debian package (library, headers, static stretcher library, CMake
# and pkg-config files, the lentavo tool and its man page) into build/package.
# With --install it also installs it on this machine (as root).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DLENTAVO_BUILD_TESTS=OFF -DLENTAVO_BUILD_BENCHMARKS=OFF -DLENTAVO_BUILD_HOST_TEST=OFF >/dev/null
cmake --build build/package -j "$(nproc)" >/dev/null
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/lentavo_*.deb)
echo "built $deb"
if [ "${1:-}" = "--install" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "./$deb" >/dev/null
    echo "installed $(dpkg-query -W -f='${Package} ${Version}' lentavo)"
fi
