#!/bin/sh
# Builds everything and runs the tests twice: in a release build, and with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the thread test under
# ThreadSanitizer (scripts/test-tsan.sh). Where MinGW-w64 and Wine
# are installed (scripts/install-deps.sh windows), the release run also
# builds the 32-bit Lentavo.dll and tests it under Wine against the Linux
# build. Set LENTAVO_SKIP_INSTALL=1 when the packages are already in place,
# LENTAVO_JOBS to limit parallel jobs.
set -eu
cd "$(dirname "$0")/.."
[ "${LENTAVO_SKIP_INSTALL:-0}" = 1 ] || sh scripts/install-deps.sh test
jobs=${LENTAVO_JOBS:-$(nproc)}

# ThreadSanitizer first, so that the last lines printed are the test runs' summaries.
LENTAVO_JOBS=$jobs sh scripts/test-tsan.sh

windows=""
if command -v i686-w64-mingw32-g++-win32 >/dev/null && command -v wine >/dev/null; then
    cmake -S . -B build/windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
        -DLENTAVO_BUILD_TESTS=OFF -DLENTAVO_BUILD_TOOLS=OFF -DLENTAVO_BUILD_HOST_TEST=ON >/dev/null
    cmake --build build/windows-i686 -j "$jobs"
    windows="-DLENTAVO_WINDOWS_BUILD_DIR=$(pwd)/build/windows-i686"
else
    echo "test.sh: MinGW-w64 or Wine missing; skipping the Windows DLL tests" >&2
fi

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release $windows >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLENTAVO_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

