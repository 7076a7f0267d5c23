#!/usr/bin/env bash
# The installed files and the Debian package, from a built tree: cmake --install puts
# both programs, both manual pages, the dissector for Wireshark, the systemd unit and the
# example of its configuration in a fresh prefix, and nothing outside it; cpack makes a
# .deb that declares its dependencies, keeps the example as a configuration file in
# /etc, follows Debian's rules (lintian reports no error and no warning), whose unit
# systemd-analyze accepts, and the program unpacked from it runs.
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
# Every file that the install wrote is under the prefix, also the configuration.
[ -s "$build/install_manifest.txt" ] || fail "cmake --install wrote no install_manifest.txt"
outside=$(grep -v "^$work/prefix/" "$build/install_manifest.txt" || true)
[ -z "$outside" ] || fail "cmake --install wrote outside its prefix: $outside"

# The service: the unit and the example of its configuration, which name the program and
# the configuration folder where this installation puts them.
source=$(cd "$(dirname "$0")/../.." && pwd)
unit=lib/systemd/system/qvtrace@.service
for file in "$unit" etc/qvtrace/example.conf; do
    [ -f "$work/prefix/$file" ] || fail "cmake --install did not install $file"
done
cmp -s "$source/packaging/systemd/example.conf" "$work/prefix/etc/qvtrace/example.conf" ||
    fail "the installed example.conf is not packaging/systemd/example.conf"
prefix=$(grep '^CMAKE_INSTALL_PREFIX:' "$build/CMakeCache.txt" | cut -d= -f2-)
grep -qx "ExecStart=$prefix/bin/qvtrace \$QVTRACE_OPTS" "$work/prefix/$unit" ||
    fail "the installed unit does not start $prefix/bin/qvtrace"
grep -qx "EnvironmentFile=$prefix/etc/qvtrace/%i.conf" "$work/prefix/$unit" ||
    fail "the installed unit does not read $prefix/etc/qvtrace/NAME.conf"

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
for file in usr/lib/systemd/system/qvtrace@.service etc/qvtrace/example.conf; do
    [ -f "$work/root/$file" ] || fail "the package does not hold /$file"
done
cmp -s "$source/packaging/systemd/example.conf" "$work/root/etc/qvtrace/example.conf" ||
    fail "the package's example.conf is not packaging/systemd/example.conf"
[ ! -e "$work/root/usr/etc" ] || fail "the package holds /usr/etc"
conffiles=$(dpkg-deb -I "$deb" conffiles 2>/dev/null) || fail "the package has no conffiles"
[ "$conffiles" = /etc/qvtrace/example.conf ] ||
    fail "the package's conffiles are not /etc/qvtrace/example.conf: '$conffiles'"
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

# The packaged unit as systemd reads it. systemd-analyze verify loads the instance
# qvtrace@example.service (so that %i and %S resolve) from a root made of the unpacked
# package and the units of the systemd package, which the unit's dependencies
# (sysinit.target, network-online.target, ...) name: every directive must be known and
# its value valid, ExecStart's program must exist in that root and be executable, and
# the manual page of Documentation= must be found (MANPATH is the package's). It prints
# what it finds wrong, an unknown directive only as a warning: any output is a failure.
command -v systemd-analyze >/dev/null ||
    fail "systemd-analyze is not installed (scripts/test.sh installs systemd)"
systemdUnits=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null ||
    echo /lib/systemd/system)
[ -f "$systemdUnits/sysinit.target" ] || fail "the units of systemd are not in $systemdUnits"
# verifyUnit ROOT MANPATH FOLDER: the instance of the unit that ROOT holds in FOLDER.
verifyUnit() {
    local root=$1 manpath=$2 folder=$3 out status=0
    mkdir -p "$root/usr/lib/systemd/system"
    cp -Rn "$systemdUnits/." "$root/usr/lib/systemd/system/"
    out=$(MANPATH=$manpath SYSTEMD_LOG_COLOR=0 systemd-analyze verify --root="$root" \
        qvtrace@example.service 2>&1) || status=$?
    [ $status -eq 0 ] && [ -z "$out" ] ||
        fail "systemd-analyze verify of the unit in $folder (status $status): $out"
}
packaged=$work/root/usr/lib/systemd/system/qvtrace@.service
grep -qx 'ExecStart=/usr/bin/qvtrace \$QVTRACE_OPTS' "$packaged" ||
    fail "the package's unit does not start /usr/bin/qvtrace"
grep -qx 'EnvironmentFile=/etc/qvtrace/%i.conf' "$packaged" ||
    fail "the package's unit does not read /etc/qvtrace/NAME.conf"
cp -a "$work/root" "$work/verify"
verifyUnit "$work/verify" "$work/root/usr/share/man" /usr/lib/systemd/system
# The sandbox: systemd rates the exposure of a unit without any at 9.6 and of this one
# at 1.6; 2.0 or more means that some of it was lost.
systemd-analyze security --offline=yes --threshold=20 --root="$work/verify" \
    qvtrace@example.service >"$work/security.log" 2>&1 || {
    grep '✗' "$work/security.log" >&2 || cat "$work/security.log" >&2
    fail "systemd-analyze security rates the unit's exposure at 2.0 or more"
}
# The capabilities: CAP_NET_BIND_SERVICE for port 771, CAP_NET_RAW only through the
# drop-in that the unit's comments give, which must be read without complaint too.
grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' "$packaged" ||
    fail "the unit does not give CAP_NET_BIND_SERVICE"
if grep -v '^#' "$packaged" | grep -q CAP_NET_RAW; then
    fail "the unit grants CAP_NET_RAW to every instance"
fi
dropin=$(sed -n '/^#   \[Service\]$/,/^#$/{/^#$/d;s/^#   //;p}' "$packaged")
[ "$(grep -c CAP_NET_RAW <<<"$dropin")" -eq 2 ] ||
    fail "the unit's comments give no drop-in for CAP_NET_RAW: '$dropin'"
mkdir -p "$work/verify/etc/systemd/system/qvtrace@example.service.d"
printf '%s\n' "$dropin" >"$work/verify/etc/systemd/system/qvtrace@example.service.d/raw.conf"
verifyUnit "$work/verify" "$work/root/usr/share/man" "/usr/lib/systemd/system, with the drop-in"
# The unit of a plain install, where systemd looks for it (under /usr/local or /usr).
case "$prefix" in
    /usr/local | /usr)
        mkdir -p "$work/installed$prefix"
        cp -a "$work/prefix/." "$work/installed$prefix/"
        verifyUnit "$work/installed" "$work/prefix/share/man" "$prefix/lib/systemd/system"
        ;;
esac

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
