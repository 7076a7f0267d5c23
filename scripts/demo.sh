#!/usr/bin/env bash
# Live demo on loopback: builds qvtrace, puts it between a simulated terminal server and
# a simulated port daemon that play a short Quorvane session, shows the decoded trace
# while it records a capture file, then replays that file with filters and summarises it.
# Ends by itself within a minute and leaves no process behind. First installs the
# compiler and CMake from the Debian packages when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
needPackages g++ cmake make libpcap-dev

echo "== building"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target qvtrace qvpeersim >/dev/null

. scripts/session.sh
openWorkspace

# The scripted session, traced and recorded live.
capture="$work/session.cap"
QV_SESSION_ANNOUNCE=1 playSession build "$work" "$capture" -n -x -c

echo
echo "== capture file: $(wc -c <"$capture") bytes"
echo "== replay, data packets of port 17 only: qvtrace -i session.cap -p d -P 17"
timeout 20 build/qvtrace -i "$capture" -p d -P 17
echo "== replay, port 2 with relative times: qvtrace -i session.cap -p cdef -t r -P 2"
timeout 20 build/qvtrace -i "$capture" -p cdef -t r -P 2
echo "== summary of the session (-p n: only synchronisation packets, of which it has none):"
echo "   qvtrace -z -p n -i session.cap"
timeout 20 build/qvtrace -z -p n -i "$capture"
echo "== the same summary as one JSON object: qvtrace -z -j -p n -i session.cap"
timeout 20 build/qvtrace -z -j -p n -i "$capture"
echo "== done"
