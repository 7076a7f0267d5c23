#!/usr/bin/env bash
# Builds the program and every test twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs all tests in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian packages the tests need: the time zone database (the date filter tests run the
# program in named time zones: India, Nepal, ...), jq and python3 (the JSON tests parse
# the output with jq and with Python's json module), tshark and capinfos (the pcapng
# export tests read the exported files with them).
missing=()
[ -e /usr/share/zoneinfo/Asia/Kolkata ] || missing+=(tzdata)
command -v jq >/dev/null 2>&1 || missing+=(jq)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v tshark >/dev/null 2>&1 || missing+=(tshark)
command -v capinfos >/dev/null 2>&1 || missing+=(tshark)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs")
