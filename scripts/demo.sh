#!/bin/sh
# Builds lentavo and plays the bundled voicemail one and a half times as fast,
# with the default (native) engine, which keeps the recording's rate and channels.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh build
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc)" --target lentavo >/dev/null
build/demo/tools/lentavo --speed 1.5 examples/voicemail.wav voicemail-fast.wav
echo "wrote voicemail-fast.wav"
