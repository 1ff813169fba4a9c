#!/usr/bin/env bash
# Builds the Debian package into a temporary folder, as scripts/package.sh does, and checks
# it: named and versioned as the project, every file under /usr, the programs stripped, the
# linked libraries and those opened at run time among its dependencies, and no lintian
# error. Unpacked and started by name from the PATH, in a folder with a Resources/ folder
# of its own, the packaged vuxa-zp33ctl finds the packaged system file.
#   debian-package.sh <build folder> <project version>
set -uo pipefail
build="$1"
version="$2"

work="$(mktemp -d /tmp/vuxa-debian-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=by-name.sh
source "$(dirname "$0")/by-name.sh"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$work/cpack.log")"
deb="$work/vuxa-zp33-updater_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work")"

dpkg-deb --field "$deb" Package Version Depends >"$work/fields"
grep -qx "Package: vuxa-zp33-updater" "$work/fields" || fail "package name: $(cat "$work/fields")"
grep -qx "Version: $version" "$work/fields" || fail "version: $(cat "$work/fields")"
depends="$(sed -n 's/^Depends: //p' "$work/fields")"
# The package names alone, one a line.
sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" >"$work/depends"
for package in libc6 libstdc++6 libcurl4 libpng16-16 libfreetype6 libx11-6 libxext6; do
    grep -qxF "$package" "$work/depends" || fail "Depends lacks $package: $depends"
done

dpkg-deb --contents "$deb" | awk '{ print $6 }' >"$work/contents"
outside="$(grep -v '^\./usr/' "$work/contents" | grep -vx '\./')"
[ -z "$outside" ] || fail "files outside /usr: $outside"
mkdir "$work/root"
dpkg-deb --extract "$deb" "$work/root"
for program in vuxa-zp33-updater vuxa-zp33ctl vuxa-dac-sim; do
    file "$work/root/usr/bin/$program" | grep -q ", stripped" || fail "$program is not stripped"
done

shipped="$work/root/usr/share/vuxa-zp33-updater/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb"
mkdir "$work/home"
mkdir -m 700 "$work/run"
plant_system_file "$shipped" "$work/home"
(cd "$work/home" && PATH="$work/root/usr/bin:$PATH" XDG_RUNTIME_DIR="$work/run" \
    XDG_STATE_HOME="$work/state" vuxa-zp33ctl info --json) >"$work/info" 2>/dev/null
status=$?
[ "$status" -eq 3 ] || fail "by name, info without a service exits $status, not 3"
grep -qF "\"system_file\":{\"path\":\"$shipped\",\"version\":\"$version\",\"exists\":true}" \
    "$work/info" || fail "by name, info does not find the packaged system file: $(cat "$work/info")"

# lintian's exit status is non-zero on an error; its warnings go to the log.
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
echo "debian package: $(basename "$deb"), $(stat -c %s "$deb") bytes, lintian without error"
