#!/bin/sh
# Builds the library and the thread test with ThreadSanitizer and runs it:
# sixteen threads, each with its own stream handle, beside one driving the
# process-wide stream. Fails on any data race. Usage: scripts/test-tsan.sh
set -eu
cd "$(dirname "$0")/.."
build=build/tsan
tsan=-fsanitize=thread
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLENTAVO_BUILD_TOOLS=OFF -DLENTAVO_BUILD_HOST_TEST=OFF \
    -DLENTAVO_BUILD_BENCHMARKS=OFF -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
    -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan" >/dev/null
cmake --build "$build" -j "${LENTAVO_JOBS:-$(nproc)}" --target thread_tests stream_api_tests
for test in thread_tests stream_api_tests; do
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$build/tests/$test" --gtest_brief=1
done
echo "ThreadSanitizer: no data race in thread_tests and stream_api_tests"
