#!/bin/sh
# Installs the peer libraries (sonic, SoundTouch) and Google Benchmark from
# Debian's packages, builds the benchmarks in release mode and runs Lentavo
# against the peers, on one CPU (the last one, or $LENTAVO_BENCH_CPU) so that
# a shared machine's scheduler does not move it between busy and idle cores.
# Extra arguments go to the benchmark, e.g.
#   bench/run-peers.sh --benchmark_repetitions=11
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh peers
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target peers_bench stretcher_bench stream_costs stream_memory
cpu="${LENTAVO_BENCH_CPU:-$(($(nproc) - 1))}"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores), $(uname -sr); on CPU $cpu"
taskset -c "$cpu" build/bench/bench/peers_bench "$@"
