#!/bin/sh
# Installs the peer libraries (sonic, SoundTouch) and Google Benchmark from
# Debian's packages, builds the benchmarks in release mode and runs Lentavo
# against the peers, on one CPU (the last one, or $LENTAVO_BENCH_CPU) so that
# a shared machine's scheduler does not move it between busy and idle cores.
# Extra arguments go to the benchmark, e.g.
#   bench/run-peers.sh --benchmark_repetitions=11
set -eu
cd "$(dirname "$0")/.."
need="cmake make g++ pkg-config libsndfile1-dev libsoxr-dev libbenchmark-dev libsonic-dev libsoundtouch-dev util-linux"
missing=""
for p in $need; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Please install first: sudo apt-get install$missing" >&2
        exit 1
    fi
    apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DLENTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target peers_bench stretcher_bench
cpu="${LENTAVO_BENCH_CPU:-$(($(nproc) - 1))}"
echo "machine: $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores), $(uname -sr); on CPU $cpu"
taskset -c "$cpu" build/bench/bench/peers_bench "$@"
