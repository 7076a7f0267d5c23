#!/usr/bin/env bash
# The installed files and the Debian package, from a built tree: cmake --install puts
# both programs and both manual pages in a fresh prefix; cpack makes a .deb that
# declares its dependencies, and the program unpacked from it runs.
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
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/qvtrace usr/bin/qvpeersim usr/share/man/man1/qvtrace.1 \
    usr/share/man/man1/qvpeersim.1; do
    [ -f "$work/root/$file" ] || fail "the package does not hold /$file"
done

# The unpacked programs run: the version line, the manual, the simulator's usage.
version=$("$work/root/usr/bin/qvtrace" -V 2>&1 >/dev/null)
expected="$work/root/usr/bin/qvtrace: Version \$Id: qvtrace.cpp,v 1.22 2001/10/31 14:04:54 qvtrace Exp \$"
[ "$version" = "$expected" ] || fail "qvtrace -V from the package printed '$version'"
"$work/root/usr/bin/qvtrace" -h | cmp -s - "$(dirname "$0")/../../src/frame/manual.txt" ||
    fail "qvtrace -h from the package does not print the manual"
"$work/root/usr/bin/qvpeersim" -h | grep -q '^usage: qvpeersim ' ||
    fail "qvpeersim -h from the package does not print its usage"
echo "installed and packaged: $(basename "$deb") (Depends: $depends)"
