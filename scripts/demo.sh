#!/usr/bin/env bash
# Live demo on loopback: builds qvtrace, puts it between a simulated terminal server and
# a simulated port daemon that play a short Quorvane session, shows the decoded trace
# while it records a capture file, then replays that file with filters and summarises it.
# Ends by itself within a minute and leaves no process behind. First installs the
# compiler and CMake from the Debian packages when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
needPackages g++ cmake make

echo "== building"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target qvtrace qvpeersim >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The terminal server: answers the identification, opens port 2 and, on module 1,
# port 17, reports buffer sizes, opens windows, passes data on and reports an event.
cat >"$work/server.txt" <<'EOF'
# ID Request (product): the ID Response names the server
expect fb 01
send fc 01 00 14  01 02 03 04  01 00 02 05  51 56 2d 31 36 20 54 53
# port 2: Open Request, Open Response (success)
expect b2 0a 00
send b2 0b 00 00 00 02
# baud rate 115200 and line flags, buffer sizes, event conditions, receive window
expect b2 28 00 10 08 b0 00 00 00 00 00 00
expect b2 14
send b2 15 04 00 04 00
expect b2 2a 00 0f 3c
expect a2 04 00
# 13 bytes to write out of port 2; the window packet says they have gone
expect 82 0d 68 65 6c 6c 6f 20 77 6f 72 6c 64 0d 0a
sleep 30
send a2 00 0d
# bytes read from port 2, within the window of 1024
send 82 07
sleep 20
sendtext login:\x20
expect 82 06 61 64 6d 69 6e 0d
send a2 00 13
# a modem signal change on port 2
send c2 b0 00 01
# module 1: port 17
expect f1 b1 0a 00
send f1 b1 0b 00 00 00 11
expect b1 14
send b1 15 02 00 02 00
expect a1 01 00
expect 31 41 54 5a 0d
send a1 00 04
send 21 4f 4b 0d
# both ports close
expect f0 b2 0a 03
send f0 b2 0b 03 00 00 02
expect f1 b1 0a 03
send f1 b1 0b 03 00 00 11
expectclose
shutdown
EOF

# The port daemon.
cat >"$work/daemon.txt" <<'EOF'
send fb 01
expect fc 01 00 14  01 02 03 04  01 00 02 05  51 56 2d 31 36 20 54 53
send b2 0a 00
expect b2 0b 00 00 00 02
send b2 28 00 10 08 b0 00 00 00 00 00 00
send b2 14
expect b2 15 04 00 04 00
send b2 2a 00 0f 3c
send a2 04 00
sleep 20
# a data packet that arrives in two pieces is forwarded once complete
send 82 0d 68 65 6c 6c
sleep 40
sendtext o world\r\n
expect a2 00 0d
expect 82 07 6c 6f 67 69 6e 3a 20
send 82 06 61 64 6d 69 6e 0d
expect a2 00 13
expect c2 b0 00 01
send f1 b1 0a 00
expect f1 b1 0b 00 00 00 11
send b1 14
expect b1 15 02 00 02 00
send a1 01 00
send 31 41 54 5a 0d
expect a1 00 04
expect 21 4f 4b 0d
send f0 b2 0a 03
expect f0 b2 0b 03 00 00 02
send f1 b1 0a 03
expect f1 b1 0b 03 00 00 11
shutdown
expectclose
EOF

server_port_file="$work/server.out"
build/qvpeersim -T 20000 -l 0 "$work/server.txt" >"$server_port_file" &
server=$!
pids+=("$server")
for _ in $(seq 100); do
    grep -q '^listening' "$server_port_file" 2>/dev/null && break
    sleep 0.05
done
server_port=$(awk '/^listening/ {print $2}' "$server_port_file")
listen_port=$(build/qvpeersim -F)
capture="$work/session.cap"

echo "== live capture: terminal server on 127.0.0.1:$server_port," \
     "qvtrace listening on $listen_port"
echo "   qvtrace -1 -n -x -c -o session.cap -l $listen_port 127.0.0.1 $server_port"
build/qvtrace -1 -n -x -c -o "$capture" -l "$listen_port" 127.0.0.1 "$server_port" &
qv=$!
pids+=("$qv")
build/qvpeersim -T 20000 -c "$listen_port" "$work/daemon.txt"
wait "$qv"
if ! wait "$server"; then
    echo "the terminal server simulation failed" >&2
    exit 1
fi
pids=()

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
