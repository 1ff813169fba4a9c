#!/usr/bin/env bash
# Checks that the folders of src/ include one another one way only, as the layout says.
#   scripts/layers.sh            exit 1 and name each include that goes the wrong way
#   scripts/layers.sh --graph    also print the include graph (folder -> folder, how often)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# What each folder may include besides itself.
declare -A allowed=(
  [app]="lookandfeel update device ipc platform protocol support timing"
  [cli]="update device ipc platform protocol support timing"
  [lookandfeel]="support"
  [update]="device platform protocol support timing"
  [device]="platform protocol support timing"
  [ipc]="platform"
  [platform]=""
  [simservice]="sim ipc platform protocol support timing"
  [sim]="platform protocol support timing"
  [protocol]=""
  [timing]=""
  [support]=""
  [online]="support"
)

edges="$(cd "$root/src" && grep -ER '^#include "[a-z]+/' --include='*.h' --include='*.cpp' . |
  sed -E 's|^\./([a-z]+)/[^:]*:#include "([a-z]+)/.*|\1 \2|' | awk '$1 != $2' | sort | uniq -c)"

[ "${1:-}" = "--graph" ] && echo "$edges" | awk '{ printf "%-12s -> %-12s %4d\n", $2, $3, $1 }'

status=0
while read -r _ from to; do
  [ -n "$from" ] || continue
  if [ -z "${allowed[$from]+set}" ]; then
    echo "src/$from/ is a folder this check does not know: add it to scripts/layers.sh" >&2
    status=1
  elif [[ " ${allowed[$from]} " != *" $to "* ]]; then
    echo "src/$from/ includes from src/$to/:" >&2
    (cd "$root/src" && grep -ERn "^#include \"$to/" "$from" | sed 's/^/  src\//') >&2
    status=1
  fi
done <<<"$edges"
exit $status
