#!/bin/sh
# npm run build: the WebAssembly module with Debian's emscripten (into
# dist/lentavo.wasm) and, with the host compiler, the x86-64 program the tests
# compare it with. Both come from the project's CMake targets (web/CMakeLists.txt).
set -eu
web=$(cd "$(dirname "$0")/.." && pwd)
top=$(dirname "$web")
jobs=${LENTAVO_JOBS:-4}
# emscripten's JavaScript tools need acorn, which Debian installs here.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# Two modules from the same sources: with WebAssembly SIMD (lentavo.wasm) and
# without (lentavo-plain.wasm, for engines that lack it).
emcmake cmake -S "$web" -B "$top/build/wasm" -DCMAKE_BUILD_TYPE=Release -DLENTAVO_WASM_SIMD=ON >/dev/null
cmake --build "$top/build/wasm" -j "$jobs" --target lentavo_wasm native_kernel_variants
emcmake cmake -S "$web" -B "$top/build/wasm-plain" -DCMAKE_BUILD_TYPE=Release -DLENTAVO_WASM_SIMD=OFF >/dev/null
cmake --build "$top/build/wasm-plain" -j "$jobs"
mkdir -p "$web/dist"
cp "$top/build/wasm/lentavo.wasm" "$top/build/wasm-plain/lentavo-plain.wasm" "$web/dist/"

cmake -S "$web" -B "$top/build/web-native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/web-native" -j "$jobs" --target stream_hashes native_throughput

# The demo page's own copy of the module, so that its folder can be served
# alone (python3 -m http.server in demo/).
rm -rf "$web/demo/lentavo"
mkdir -p "$web/demo/lentavo/src" "$web/demo/lentavo/dist"
cp "$web"/src/*.js "$web/demo/lentavo/src/"
cp "$web/dist/lentavo.wasm" "$web/dist/lentavo-plain.wasm" "$web/demo/lentavo/dist/"
cp "$top/examples/voicemail.wav" "$web/demo/lentavo/"
