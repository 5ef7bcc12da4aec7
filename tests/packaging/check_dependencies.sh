#!/usr/bin/env bash
# Checks that a payload's build rule lists the given files among its inputs,
# so that a change to any of them packages the application again. Asks
# ninja for the rule without building anything.
#
# usage: check_dependencies.sh NINJA BUILD_DIR PAYLOAD FILE...
set -euo pipefail
ninja=$1 build_dir=$2 payload=$3
shift 3
query=$(mktemp)
trap 'rm -f "$query"' EXIT
"$ninja" -C "$build_dir" -t query "$payload" >"$query"
missing=0
for file in "$@"; do
  relative=${file#"$build_dir"/}
  if ! grep -q -x -F -e "    $file" -e "    $relative" "$query"; then
    echo "check_dependencies: $payload does not depend on $file"
    missing=1
  fi
done
if ((missing)); then
  cat "$query"
  exit 1
fi
echo "check_dependencies: $payload depends on all $# files"
