#!/usr/bin/env bash
# Builds the Debian package into build/package/ with CPack and checks it with lintian,
# which must report no error (its warnings are printed).
#   scripts/package.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh" plain vuxa_install_files
build="$root/build"
out="$build/package"
rm -f "$out"/*.deb
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 || {
  cat "$out.log" >&2
  exit 1
}
deb="$(ls "$out"/*.deb)"
# Exits non-zero on an error; warnings and notes are shown but do not fail.
lintian --fail-on error --display-level ">=info" "$deb"
# The Ansible collection (contrib/ansible/), as the archive ansible-galaxy installs, beside it.
rm -f "$out"/vuxa-zp33-*.tar.gz
if command -v ansible-galaxy >/dev/null; then
  ansible-galaxy collection build "$root/contrib/ansible/vuxa/zp33" --output-path "$out" >/dev/null
  ls "$out"/vuxa-zp33-*.tar.gz
else
  echo "ansible-galaxy is missing: no collection archive (scripts/deps.sh test installs it)" >&2
fi
echo "$deb"
