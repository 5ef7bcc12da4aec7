#!/usr/bin/env bash
# The release as CI checks it. scripts/release.sh runs twice on this commit,
# in two release trees at paths of different lengths, and the two runs'
# artifacts must be the same to the byte; then the first run's artifacts are
# checked, installed and used as their users would (install_test.sh).
#
# usage: tests/release/run.sh [WORK]   (default build/release-test)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
work=${1:-build/release-test}
rm -rf "$work"
mkdir -p "$work"

for tree in one second-tree; do
  echo "release test: scripts/release.sh in $work/$tree"
  scripts/release.sh --build "$work/$tree" --out "$work/$tree/dist"
done
status=0
for file in "$work"/one/dist/*; do
  if ! cmp -s "$file" "$work/second-tree/dist/${file##*/}"; then
    echo "release test: FAIL: ${file##*/} differs between two releases of one commit" >&2
    status=1
  fi
done
if ((status == 0)); then
  echo "release test: two releases of one commit are the same to the byte:"
  sed 's/^/  /' "$work/one/dist/SHA256SUMS"
fi
tests/release/install_test.sh "$work/one/dist" || status=1
exit $status
