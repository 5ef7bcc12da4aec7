#!/usr/bin/env bash
# Sets up, builds, and runs the packaged demo application under Wine,
# passing any arguments on to it. Prints what it writes and its exit code;
# exits 0 whenever the demo could be run, whatever code it returned.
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

# Without arguments, a run that shows what the demo is about: an argument
# with a blank in it, and an exit code of its own.
if (($# == 0)); then
  set -- "hello world" --exit=7
fi

echo "demo.sh: running ${demo#"$PWD/"} $*"
runner=build/win/bin/runner.exe
if [[ -f $runner ]]; then
  # The Windows-side runner reports the full 32-bit exit code; seen from
  # Linux, Wine passes on only its low 8 bits. The runner takes the child's
  # command line as one text, quoted by the usual Windows rules. Wine maps
  # the Linux root to drive Z:.
  win_demo="Z:${demo//\//\\}"
  command_line=$(python3 -c 'import subprocess, sys; print(subprocess.list2cmdline(sys.argv[1:]))' \
                 "$win_demo" "$@")
  # Wine's output goes to files, never into a pipe: its helper processes
  # can keep a pipe open long after the program has ended.
  work=$(mktemp -d)
  trap 'rm -rf "$work"; stop_server' EXIT
  set +e
  wine "$runner" --stdout "$work/out" --stderr "$work/err" -- "$win_demo" "$command_line" >"$work/result" 2>&1
  status=$?
  set -e
  echo "----- what the demo printed -----"
  cat "$work/out"
  if [[ -s $work/err ]]; then
    echo "----- on standard error -----"
    cat "$work/err"
  fi
  echo "---------------------------------"
  result=$(<"$work/result")
  if ((status != 0)) || [[ $result != *exit_code=* ]]; then
    echo "demo.sh: the runner could not run the demo: $result" >&2
    exit 1
  fi
  # exit_code=0x%08X (%lu) timed_out=0|1 seconds=S peak_ws=N peak_pagefile=N
  read -r code_field decimal _ seconds _ <<<"$result"
  echo "demo.sh: exit code ${decimal//[()]/} (${code_field#exit_code=}), total run time ${seconds#seconds=} s"
else
  set +e
  wine "$demo" "$@"
  code=$?
  set -e
  echo "demo.sh: exit code $code (low 8 bits only; build the runner for all 32)"
fi
