#!/usr/bin/env bash
# The installed files and the Debian package, from a built tree: cmake --install puts
# both programs, both manual pages and the dissector for Wireshark in a fresh prefix; cpack makes a .deb that
# declares its dependencies, follows Debian's rules (lintian reports no error and no
# warning), and the program unpacked from it runs.
#
#   tests/package/package_test.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/qvtrace bin/qvpeersim share/man/man1/qvtrace.1 share/man/man1/qvpeersim.1; do
    [ -f "$work/prefix/$file" ] || fail "cmake --install did not install $file"
done
[ -x "$work/prefix/bin/qvtrace" ] || fail "the installed qvtrace cannot be run"
cmp -s "$build/qvtrace.1" "$work/prefix/share/man/man1/qvtrace.1" ||
    fail "the installed qvtrace.1 differs from the built one"

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" \
    >"$work/cpack.log" 2>&1); then
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
fi
packages=("$work"/package/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb"
deb=${packages[0]}
[ "$(dpkg-deb -f "$deb" Package)" = qvtrace ] || fail "the package is not named qvtrace"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
    *libc6*) ;;
    *) fail "the package does not depend on the C library: '$depends'" ;;
esac
# libpcap is loaded when a packet capture is read, so no library link names it.
case "$depends" in
    *libpcap0.8*) ;;
    *) fail "the package does not depend on libpcap: '$depends'" ;;
esac
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^qvtrace\ maintainers\ \<[^@\ ]+@[^@\ ]+\.[^@\ ]+\>$ ]] ||
    fail "the Maintainer field does not name the project: '$maintainer'"
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/qvtrace usr/bin/qvpeersim usr/share/man/man1/qvtrace.1.gz \
    usr/share/man/man1/qvpeersim.1.gz usr/share/doc/qvtrace/copyright \
    usr/share/doc/qvtrace/changelog.gz; do
    [ -f "$work/root/$file" ] || fail "the package does not hold /$file"
done
for page in qvtrace.1 qvpeersim.1; do
    gzip -dc "$work/root/usr/share/man/man1/$page.gz" | cmp -s - "$build/$page" ||
        fail "the package's $page.gz is not the built $page"
done
gzip -dc "$work/root/usr/share/doc/qvtrace/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "the changelog's last version $logged is not the package's"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/test.sh installs it)"
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian reports errors or warnings on the package"
fi

# The unpacked programs run: the version line, the manual, the simulator's usage.
version=$("$work/root/usr/bin/qvtrace" -V 2>&1 >/dev/null)
expected="$work/root/usr/bin/qvtrace: Version \$Id: qvtrace.cpp,v 1.22 2001/10/31 14:04:54 qvtrace Exp \$"
[ "$version" = "$expected" ] || fail "qvtrace -V from the package printed '$version'"
"$work/root/usr/bin/qvtrace" -h | cmp -s - "$(dirname "$0")/../../src/frame/manual.txt" ||
    fail "qvtrace -h from the package does not print the manual"
"$work/root/usr/bin/qvpeersim" -h | grep -q '^usage: qvpeersim ' ||
    fail "qvpeersim -h from the package does not print its usage"

# The dissector for Wireshark: installed in the folder that tshark names for global Lua
# plugins, and loaded from a plugin folder without being asked for.
plugins=$(grep '^QV_WIRESHARK_PLUGIN_DIR:' "$build/CMakeCache.txt" | cut -d= -f2-)
[ -f "$work/prefix/$plugins/quorvane.lua" ] || fail "cmake --install did not install $plugins/quorvane.lua"
command -v tshark >/dev/null || fail "tshark is not installed (scripts/test.sh installs it)"
global=$(tshark -G folders 2>/dev/null | awk -F'\t' '/^Global Lua Plugins:/ {print $2}')
[ -n "$global" ] || fail "tshark names no folder of global Lua plugins"
[ -f "$work/root$global/quorvane.lua" ] || fail "the package does not hold $global/quorvane.lua"
cmp -s "$work/root$global/quorvane.lua" "$build/quorvane.lua" ||
    fail "the package's quorvane.lua is not the built one"
mkdir -p "$work/home/.local/lib/wireshark/plugins"
cp "$work/root$global/quorvane.lua" "$work/home/.local/lib/wireshark/plugins/"
HOME=$work/home tshark -G protocols 2>/dev/null | grep -q $'^Quorvane\tQUORVANE\tquorvane$' ||
    fail "tshark does not load the packaged dissector from a plugin folder"
echo "installed and packaged: $(basename "$deb") (Depends: $depends)"
