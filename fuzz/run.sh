#!/usr/bin/env bash
# Coverage-guided fuzzing with libFuzzer: builds the fuzz targets with clang in
# build-fuzz, then runs every target (or those named) for SECONDS each, on all cores
# (QV_FUZZ_JOBS=N for fewer), one target after the other. The working corpus, the logs
# and every other working file live in a temporary folder that is removed at the end.
# An input that crashes a target, leaks or hangs is kept as a regression input,
# fuzz/regressions/<target>/<kind>-<hash>, which the test run replays from then on;
# the script then ends with status 1.
#
#   fuzz/run.sh SECONDS [stream|json|reader|cmdline|frames|pcap]...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: fuzz/run.sh SECONDS [target...]" >&2
    exit 2
fi
seconds=$1
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/fuzz_*.cpp; do
        name=${source#fuzz/fuzz_}
        targets+=("${name%.cpp}")
    done
fi
jobs=${QV_FUZZ_JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qvfuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The targets make their own files under TMPDIR too.
export TMPDIR=$work
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
for target in "${targets[@]}"; do
    dir=$work/$target
    mkdir -p "$dir/corpus" "$dir/found"
    for seeds in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
        if [ -d "$seeds" ]; then
            cp "$seeds"/* "$dir/corpus/"
        fi
    done
    echo "== $target: $seconds s on $jobs cores"
    # Fork mode runs the jobs as children; the target's own output goes to /dev/null.
    (cd "$dir" && "$root/build-fuzz/fuzz/fuzz_$target" -fork="$jobs" \
        -max_total_time="$seconds" -close_fd_mask=3 -max_len=8192 -timeout=20 \
        -artifact_prefix="$dir/found/" corpus >"$dir/log" 2>&1) || true
    grep -E '^#[0-9]+: cov: ' "$dir/log" | tail -n 1 || true
    for input in "$dir"/found/*; do
        [ -e "$input" ] || continue
        kind=$(basename "$input")
        kind=${kind%%-*}
        kept=fuzz/regressions/$target/$kind-$(sha1sum "$input" | cut -c 1-12)
        mkdir -p "fuzz/regressions/$target"
        cp "$input" "$kept"
        echo "found: $kept"
        status=1
    done
    if [ $status -ne 0 ]; then
        grep -E -A 30 'ERROR|runtime error|deadly signal|Timeout' "$dir/log" | head -n 60 || true
    fi
done
exit $status
