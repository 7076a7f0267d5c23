#!/usr/bin/env bash
# Re-makes the fixtures that hold the capture format, so that a change of the format is
# this one command: the golden capture tests/golden/session.cap, recorded live on
# loopback from the scripted session of the demo (scripts/session.sh), and the seeds of
# the fuzz targets in fuzz/corpus, which fuzz/make_seeds writes with the capture codec.
# The new capture carries the times of its recording, so the golden outputs that show
# times change with it: review them with git diff.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
needPackages g++ cmake make libpcap-dev

echo "== building"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target qvtrace qvpeersim make_seeds >/dev/null

. scripts/session.sh
openWorkspace

echo "== recording tests/golden/session.cap"
playSession build "$work" "$work/session.cap" >/dev/null
cp "$work/session.cap" tests/golden/session.cap
echo "== writing fuzz/corpus"
build/fuzz/make_seeds fuzz/corpus
git status --short tests/golden fuzz/corpus
