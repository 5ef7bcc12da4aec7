#!/usr/bin/env bash
# Sets up, builds, and runs the packaged demo application under Wine,
# passing any arguments on to it. Prints what it writes and its exit code.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
scripts/build.sh

# Written by the Windows tree's configure once the demo target exists.
path_file=build/win/demo-path.txt
if [[ ! -f $path_file ]]; then
  echo "demo.sh: the Windows tree has no demo target yet (demo/ not added)" >&2
  exit 1
fi
demo=$(<"$path_file")
if [[ ! -f $demo ]]; then
  echo "demo.sh: $demo was not built" >&2
  exit 1
fi

prefix="$PWD/build/win/wineprefix"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cmake -DACTION=start -DWINEPREFIX="$prefix" -P cmake/KaprixWineServer.cmake >/dev/null
stop_server() {
  cmake -DACTION=stop -DWINEPREFIX="$prefix" -P cmake/KaprixWineServer.cmake >/dev/null
}
trap stop_server EXIT

echo "demo.sh: running $demo $*"
set +e
wine "$demo" "$@"
code=$?
set -e
# Seen from Linux, Wine passes on only the low 8 bits of the exit code.
echo "demo.sh: exit code $code (low 8 bits)"
exit $code
