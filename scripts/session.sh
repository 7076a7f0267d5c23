# The scripted session of the demo and of the golden capture, sourced by both: a
# simulated terminal server and port daemon (scripts/session/server.txt and daemon.txt)
# play it on loopback through qvtrace, which records it.
#
#   playSession BUILD WORK CAPTURE [qvtrace options]
#
# runs BUILD/qvtrace -1 [options] -o CAPTURE between the two peers, which keep their files
# in WORK; the standard output is qvtrace's. With QV_SESSION_ANNOUNCE=1 it first prints the
# ports and the command. The processes it starts are in the array pids while they run, for
# the caller's exit trap to stop.
#
#   openWorkspace
#
# makes the folder work and the exit trap that stops what is in pids and removes work.
openWorkspace() {
    work=$(mktemp -d)
    pids=()
    trap closeWorkspace EXIT
}

closeWorkspace() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}

playSession() {
    local build=$1 work=$2 capture=$3
    shift 3
    local scripts server server_port listen_port qv
    scripts=$(dirname "${BASH_SOURCE[0]}")/session
    "$build/qvpeersim" -T 20000 -l 0 "$scripts/server.txt" >"$work/server.out" &
    server=$!
    pids+=("$server")
    for _ in $(seq 100); do
        grep -q '^listening' "$work/server.out" 2>/dev/null && break
        sleep 0.05
    done
    server_port=$(awk '/^listening/ {print $2}' "$work/server.out")
    listen_port=$("$build/qvpeersim" -F)
    if [ "${QV_SESSION_ANNOUNCE:-0}" = 1 ]; then
        echo "== live capture: terminal server on 127.0.0.1:$server_port," \
            "qvtrace listening on $listen_port"
        echo "   qvtrace -1 $* -o $(basename "$capture") -l $listen_port 127.0.0.1 $server_port"
    fi
    "$build/qvtrace" -1 "$@" -o "$capture" -l "$listen_port" 127.0.0.1 "$server_port" &
    qv=$!
    pids+=("$qv")
    "$build/qvpeersim" -T 20000 -c "$listen_port" "$scripts/daemon.txt"
    wait "$qv"
    if ! wait "$server"; then
        echo "the terminal server simulation failed" >&2
        return 1
    fi
    pids=()
}
