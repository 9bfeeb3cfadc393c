#!/bin/sh
# Installs the peer libraries (sonic, SoundTouch) from Debian's packages,
# builds stream_latency in release mode and prints its latency table: the
# native engine in both modes, the classic engine and the peers, each
# measured the same way in the same run.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh peers
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j 4 --target stream_latency
build/bench/bench/stream_latency
