#!/bin/sh
# Builds the libFuzzer targets with clang (ASan and UBSan on) and runs each
# for a bounded time from the generated seeds, with a fixed seed; fails on any
# finding. Usage: fuzz/run-fuzzers.sh [SECONDS-EACH]   (default 60)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLENTAVO_FUZZ=ON \
    -DLENTAVO_SANITIZE=ON -DLENTAVO_BUILD_TESTS=OFF -DLENTAVO_BUILD_TOOLS=OFF -DLENTAVO_BUILD_HOST_TEST=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target abi_fuzzer model_fuzzer
python3 fuzz/make-seeds.py "$build/seeds"
for target in abi model; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus" "$build/findings/$target"
    cp "$build/seeds/$target/"* "$corpus/"
    echo "fuzzing $target for $seconds s"
    "$build/fuzz/${target}_fuzzer" -seed=1 -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target/" "$corpus" fuzz/regressions/$target 2>"$build/$target.log" || {
        tail -40 "$build/$target.log" >&2
        echo "$target fuzzer found a failure; the input is in $build/findings/$target/ (copy it to fuzz/regressions/$target/)" >&2
        exit 1
    }
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$target.log")
    echo "$target: $runs executions in $seconds s, $rate a second"
done
