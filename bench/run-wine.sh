#!/bin/sh
# Builds Lentavo.dll for 32-bit and 64-bit Windows with MinGW-w64, and a
# small host for each that loads the DLL and times DllZo_Calc; runs both
# under Wine on this machine in one run, interleaved, and prints the
# throughput of each and the ratio 32-bit time / 64-bit time. Both run on
# the same CPU (the last one, or $LENTAVO_BENCH_CPU), so that they meet the
# same neighbours on a shared machine. Usage:
#   bench/run-wine.sh [ROUNDS]     (default 5 rounds of 3 passes each)
set -eu
cd "$(dirname "$0")/.."
rounds="${1:-5}"
cpu="${LENTAVO_BENCH_CPU:-$(($(nproc) - 1))}"
sh scripts/install-deps.sh wine-bench

for arch in i686 x86_64; do
    dir="build/wine-bench-$arch"
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DLENTAVO_BUILD_TESTS=OFF -DLENTAVO_BUILD_TOOLS=OFF -DLENTAVO_BUILD_HOST_TEST=OFF >/dev/null
    cmake --build "$dir" -j 4 --target Lentavo >/dev/null
    "$arch-w64-mingw32-gcc-win32" -O2 -std=c99 -Wall -Wextra -Iinclude -static \
        -o "$dir/dll_timing_host.exe" bench/dll_timing_host.c
done

WINEARCH=win64
. tests/windows/wine-prefix.sh
for arch in i686 x86_64; do
    mkdir -p "$work/$arch"
    cp "build/wine-bench-$arch/dll_timing_host.exe" "build/wine-bench-$arch/library/Lentavo.dll" "$work/$arch/"
done
cp examples/voicemail.wav "$work/speech.wav"
wineboot --init >/dev/null 2>&1 || true

# Interleaved: the order of the two builds alternates from round to round.
results="$work/results"
: >"$results"
round=1
while [ "$round" -le "$rounds" ]; do
    if [ $((round % 2)) -eq 1 ]; then order="i686 x86_64"; else order="x86_64 i686"; fi
    for arch in $order; do
        (cd "$work/$arch" && taskset -c "$cpu" wine dll_timing_host.exe Lentavo.dll ../speech.wav 3) |
            sed "s/^/$arch /" >>"$results"
    done
    round=$((round + 1))
done

echo "machine: $(lscpu | sed -n 's/^Model name: *//p') ($(nproc) cores), $(uname -sr), $(wine --version)"
echo "Lentavo.dll under Wine on CPU $cpu, $rounds rounds interleaved, median of each round's best of 3 passes over 180 s of speech:"
sort -k1,1 -k3,3n -k2,2n "$results" | awk '
    { key = $1 " " $2 " " $3; n[key]++; ms[key, n[key]] = $4 }
    END {
        for (key in n) {
            count = n[key]
            for (i = 1; i <= count; i++) v[i] = ms[key, i]
            for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            median[key] = count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
        }
        printf "%-6s %-6s %14s %14s %16s\n", "block", "speed", "x86-64 (x rt)", "i686 (x rt)", "i686 / x86-64 time"
        split("4096 160", blocks, " ")
        split("0.5 0.7 1.0 1.5 2.0 3.0", speeds, " ")
        for (b = 1; b <= 2; b++) for (s = 1; s <= 6; s++) {
            k64 = "x86_64 " speeds[s] " " blocks[b]; k32 = "i686 " speeds[s] " " blocks[b]
            printf "%-6s %-6s %14.0f %14.0f %16.2f\n", blocks[b], speeds[s], 180000 / median[k64], 180000 / median[k32], median[k32] / median[k64]
        }
    }'
