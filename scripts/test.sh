#!/usr/bin/env bash
# Sets up, builds both trees and runs every test of both, then the release
# tests (tests/release/run.sh). Each part runs even when an earlier one
# failed, so one run shows all failures; the exit status is non-zero if any
# failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh

status=0
# Format first: it takes a second and says nothing about the build.
scripts/check_format.sh || status=1
scripts/build.sh

# Both trees always hold tests (at least the build's own checks), so a
# tree that ran none means something is broken.
ctest --test-dir build/host --output-on-failure --no-tests=error -j2 || status=1
ctest --test-dir build/win --output-on-failure --no-tests=error -j2 || status=1
# The release: built twice to the same bytes, then installed from its
# artifacts alone (pip, npm, the archives) and used.
tests/release/run.sh || status=1

if ((status == 0)); then
  echo "test.sh: all tests of build/host and build/win and the release tests passed"
else
  echo "test.sh: FAILURES (see above)" >&2
fi
exit $status
