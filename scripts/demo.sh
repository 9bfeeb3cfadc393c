#!/bin/sh
# Builds lentavo and plays the bundled voicemail one and a half times as fast,
# with the default (native) engine, which keeps the recording's rate and channels.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh build
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
# Everything the install needs (library, tool, man page), not the tests.
cmake --build build/demo -j "$(nproc)" >/dev/null
build/demo/tools/lentavo --speed 1.5 examples/voicemail.wav voicemail-fast.wav
echo "wrote voicemail-fast.wav"
echo "the tool is $(pwd)/build/demo/tools/lentavo"
echo "to install it with its man page: cmake --install build/demo --prefix ~/.local"
echo "(then ~/.local/bin/lentavo; with ~/.local/bin on PATH, man lentavo finds its page)"
