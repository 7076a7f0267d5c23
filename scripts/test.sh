#!/usr/bin/env bash
# Builds the program and every test twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs all tests in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
# The date filter tests run the program in named time zones (India, Nepal, ...).
if [ ! -e /usr/share/zoneinfo/Asia/Kolkata ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y tzdata
fi
jobs=$(nproc)
# The JSON tests parse the output with jq and Python's json module.
if ! command -v jq >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y jq >/dev/null || { $sudo apt-get update >/dev/null && $sudo apt-get install -y jq >/dev/null; }
fi
# The pcapng export tests read the exported files with tshark and capinfos.
if ! command -v tshark >/dev/null 2>&1 || ! command -v capinfos >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y tshark >/dev/null
fi
command -v python3 >/dev/null 2>&1 || { echo "the tests need python3" >&2; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs")
