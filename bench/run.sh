#!/usr/bin/env bash
# Benchmark of the live relay against a direct loopback connection: bulk throughput
# both ways and the ping-pong round trip, through qvtrace in fast mode (-f) and
# decoding (-v, status lines only). Not a test: it prints figures, nothing is checked.
#
#   bench/run.sh [MEGABYTES] [ROUNDS]     (defaults 64 and 5000)
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-64}
rounds=${2:-5000}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qvtrace qvpeersim >/dev/null
mkdir -p build/bench
c++ -std=c++20 -O2 -Wall -Wextra -Werror -pthread bench/qvbench.cpp -o build/bench/qvbench

qv=""
trap '[ -n "$qv" ] && kill "$qv" 2>/dev/null; wait 2>/dev/null || true' EXIT

echo "$megabytes MB each way, $rounds round trips of a 2-byte packet"
port=$(build/qvpeersim -F)
printf '%-22s ' "direct loopback"
timeout 120 build/bench/qvbench "$port" "$port" "$megabytes" "$rounds"

for mode in "-f" "-v"; do
    server_port=$(build/qvpeersim -F)
    listen_port=$(build/qvpeersim -F)
    build/qvtrace -1 $mode -p s -l "$listen_port" 127.0.0.1 "$server_port" >/dev/null &
    qv=$!
    printf '%-22s ' "qvtrace $mode"
    timeout 120 build/bench/qvbench "$server_port" "$listen_port" "$megabytes" "$rounds"
    wait "$qv"
    qv=""
done
