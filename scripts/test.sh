#!/usr/bin/env bash
# Builds the program and every test three times and runs all tests in each build: with
# GCC, with GCC and AddressSanitizer and UndefinedBehaviorSanitizer, and with clang in
# Release (the presets release, dev and clang); warnings are errors in all three. Then the format and static checks. First
# installs the Debian packages that the builds and tests need when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
# The date filter tests run the program in named time zones (India, Nepal, ...); the JSON
# tests parse the output with jq and with Python's json module; the pcapng export tests
# read the exported files with tshark and capinfos (from wireshark-common); the package
# test checks the Debian package with lintian and its systemd unit with systemd-analyze
# (from systemd); the tests of the pcap builder read its files with tcpdump and tshark
# and convert and merge them with editcap and mergecap; the metrics tests check the
# exposition text with promtool, fetch it with curl and have a real Prometheus scrape it
# (promtool and Prometheus from prometheus).
needPackages g++ clang cmake make libpcap-dev libgtest-dev clang-format clang-tidy dpkg-dev lintian systemd tzdata \
    jq python3 tshark wireshark-common tcpdump prometheus curl
jobs=${QV_JOBS:-$(nproc)}

# Each build is a preset of CMakePresets.json; the tests are required in all three.
runBuild() {
    local preset=$1
    echo "== $preset"
    cmake --preset "$preset" -DQV_TESTS=ON >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
}

runBuild release  # build: GCC, RelWithDebInfo
runBuild dev      # build-sanitize: GCC, Debug, ASan and UBSan
runBuild clang    # build-clang: clang, Release
QV_CHECK_BUILD=build scripts/check.sh
