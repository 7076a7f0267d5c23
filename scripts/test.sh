#!/usr/bin/env bash
# Builds the program and every test three times and runs all tests in each build: with
# GCC, with GCC and AddressSanitizer and UndefinedBehaviorSanitizer, and with clang in
# Release; warnings are errors in all three. Then the format and static checks. First
# installs the Debian packages that the builds and tests need when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
# The date filter tests run the program in named time zones (India, Nepal, ...); the JSON
# tests parse the output with jq and with Python's json module; the pcapng export tests
# read the exported files with tshark and capinfos (from wireshark-common); the package
# test checks the Debian package with lintian.
needPackages g++ clang cmake make libgtest-dev clang-format clang-tidy dpkg-dev lintian tzdata \
    jq python3 tshark wireshark-common
jobs=${QV_JOBS:-$(nproc)}

runBuild() {
    local dir=$1
    shift
    echo "== $dir: $*"
    cmake -S . -B "$dir" -DQV_WERROR=ON -DQV_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$jobs")
}

runBuild build -DCMAKE_BUILD_TYPE=RelWithDebInfo
runBuild build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
runBuild build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++
QV_CHECK_BUILD=build scripts/check.sh
