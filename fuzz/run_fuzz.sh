#!/bin/bash
# Runs the payload reader fuzz target for a fixed time from the seed corpus.
#
#   run_fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS [libFuzzer options...]
#
# WORK_DIR is emptied and receives the grown corpus (WORK_DIR/corpus) and any
# crashing input (WORK_DIR/artifacts); the seeds are only read. Memory: a frame with
# window log 27 makes the library allocate about 128 MiB, and the walk's reference
# decoder holds a second window, so the limits leave room for both.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 FUZZER SEED_DIR WORK_DIR SECONDS [libFuzzer options...]" >&2
  exit 1
fi
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
# A smaller quarantine keeps freed 128 MiB windows from piling up in the RSS.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:malloc_context_size=10}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=30 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds"
