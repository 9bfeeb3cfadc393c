#!/bin/sh
# Builds everything and runs the tests twice: in a release build, and with
# AddressSanitizer and UndefinedBehaviorSanitizer. Set LENTAVO_SKIP_INSTALL=1
# when the packages are already in place.
set -eu
cd "$(dirname "$0")/.."
[ "${LENTAVO_SKIP_INSTALL:-0}" = 1 ] || sh scripts/install-deps.sh test
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLENTAVO_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure
