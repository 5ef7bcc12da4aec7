#!/usr/bin/env bash
# Launcher benchmark under Wine. Builds its own trees (build/perf-host,
# build/perf-win), generates the benchmark application, packs it, and runs
# the launcher, the baseline, an empty program, a self-relaunching program,
# the launcher in cache mode (first and repeat starts) and the same
# application started unpacked interleaved, with warm-up rounds; the same
# files with a program as the entry, in temp mode and in cache mode beside
# that program started directly from the cache folder; then
# compares the launcher's deletion walk with SHFileOperationW on copies of
# the application folder, measures the cache folder check alone and starts
# twenty cache-mode first starts at once. Then the scaling: the launcher
# unpacking with each thread count of --threads beside its default, on the
# benchmark application, a gigabyte one and one of 20,000 small files (beside
# the least program that makes and deletes the same files), the indexed
# unpacking taken apart in process (bench_frames), and the writer's time and
# size. Prints Markdown tables and keeps the raw run lines in
# build/perf-win/bench-results.
#
# usage: scripts/bench.sh [--runs N] [--warmup N] [--cache-runs N] [--tune]
#                         [--tune-runs N] [--tune-windows "20 .. 27"]
#                         [--tune-levels "3 6 9 12"] [--no-ref19] [--before BIN]
#                         [--threads "1 2"] [--large-runs N] [--large-mb N]
#                         [--many-runs N] [--many N] [--no-scale] [--pack-runs N]
#   --threads  thread counts the launcher unpacks with beside its default (the
#           benchmark's launchers take KAPRIX_BENCH_THREADS): the count of
#           processors the launcher sees is overridden, so that the scaling
#           shows on a machine with few cores.
#   --large-runs, --many-runs  measured rounds of the gigabyte application
#           (--large-mb, default 1000 MB) and of the many small files (--many,
#           default 20000), 5 each; --no-scale leaves both out.
#   --pack-runs  interleaved rounds of the writers on the benchmark
#           application (default 5): the default, one compression thread, one
#           frame with the library's workers, and --before's writer.
#   --cache-runs  rounds of the cache-mode repeat start beside the unpacked
#           start (default 40): a round takes a quarter of a second, and
#           the two differ by a few milliseconds in runs that scatter by
#           ten, so their medians need more rounds than the rest.
#   --tune  also packs the application at every window log x level and
#           measures, for each, the launcher's unpack phase and the decoding
#           alone (baseline --phases); plus the window-27 level-19 reference
#           unless --no-ref19 (its writer alone takes minutes).
#   --before  also runs the bench_launcher.exe and bench_launcher_traced.exe
#           of an earlier build (BIN: its build/perf-win/bin) in the same
#           rounds, and prints both side by side; its writer (BIN/../../
#           perf-host/bin/pack-payload) packs the application beside this one's.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

runs=10
warmup=2
cache_runs=40
tune=0
tune_runs=3
tune_windows="20 22 23 24 25 27"
tune_levels="3 6 9 12"
ref19=1
before=
threads="1 2"
large_runs=5
large_mb=1000
many_runs=5
many=20000
scale=1
pack_runs=5
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --cache-runs) cache_runs=$2; shift 2 ;;
    --tune) tune=1; shift ;;
    --tune-runs) tune_runs=$2; shift 2 ;;
    --tune-windows) tune_windows=$2; shift 2 ;;
    --tune-levels) tune_levels=$2; shift 2 ;;
    --no-ref19) ref19=0; shift ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --large-runs) large_runs=$2; shift 2 ;;
    --large-mb) large_mb=$2; shift 2 ;;
    --many-runs) many_runs=$2; shift 2 ;;
    --many) many=$2; shift 2 ;;
    --no-scale) scale=0; shift ;;
    --pack-runs) pack_runs=$2; shift 2 ;;
    *) echo "bench.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done

host=$root/build/perf-host
win=$root/build/perf-win
res=$win/bench-results
log() { echo "bench.sh: $*" >&2; }

if [[ ! -f $host/build.ninja ]]; then
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$host" -j2 --target pack-payload bench-gen bench-memory make-icon
if [[ ! -f $win/build.ninja ]]; then
  cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DKAPRIX_HOST_TOOLS_DIR="$host/bin" >/dev/null
fi
cmake --build "$win" -j2 --target bench_driver

export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
# Launchers unattended, as the README advises for such runs: no progress
# window even when a round runs slow (twenty first starts at once do). Under
# Wine the first window of a prefix starts its desktop as a child of that
# launcher, which outlives the round and keeps the driver waiting. A round
# that unpacks within the window's delay (every measured one) takes the same
# path either way: the variable is read only once the delay has passed.
export KAPRIX_ONEFILE_NO_BOXES=1
mkdir -p "$res"
# The driver's logs of this run only (measure appends).
rm -f "$res"/driver*.log
# Wine output never goes through a pipe: its helper processes would keep it
# open. Everything is redirected to files.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  log "creating the Wine prefix"
  wine wineboot -i >"$res/wineboot.log" 2>&1
fi
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

pack() {  # pack LABEL OUT [pack-payload options]: times the writer too
  pack_dir "$res/app" "$archive" "$@"
}
pack_dir() {  # pack_dir DIR ARCHIVE LABEL OUT [pack-payload options]; $packer packs
  local dir=$1 bytes=$2 label=$3 out=$4; shift 4
  local t
  t=$( { TIMEFORMAT='%R %U %S'; time "${packer:-$host/bin/pack-payload}" --quiet -o "$out" --main app_main.dll "$@" "$dir" ; } 2>&1 )
  read -r real user sys <<<"$t"
  echo "$label $(stat -c %s "$out") $real $(awk "BEGIN { print $user + $sys }") $bytes"
}
measure() {  # measure RUNS LOG ROUNDS WARMUP [--case ...]...: the driver's interleaved rounds into
  # $res/RUNS.runs; its own output goes to the end of $res/LOG.log, which a failed run names
  local out=$1 name=$2 rounds=$3 warm=$4
  shift 4
  wine "$bin/bench_driver.exe" measure --work "$(winpath "$res/work")" --out "$(winpath "$res/$out.runs")" \
    --runs "$rounds" --warmup "$warm" "$@" >>"$res/$name.log" 2>&1 ||
    { log "driver failed, see $res/$name.log"; exit 2; }
}
thread_cases() {  # thread_cases PREFIX EXE PAYLOAD: one traced case per --threads count, in tcases
  local n
  tcases=()
  for n in $threads; do
    tcases+=(--case launcher "$1_t$n" "$2" "$3" --threads "$n")
  done
}

log "generating the application"
rm -rf "$res/app"
"$host/bin/bench-gen" --main-dll "$win/bin/bench/bench_app.dll" --out "$res/app" | tee "$res/gen.txt"
archive=$(sed -n 's/.*archive \([0-9]*\) bytes.*/\1/p' "$res/gen.txt")

log "packing (writer defaults, one frame, the first name alone before one frame)"
pack default "$res/default.payload" >"$res/sizes.txt"
pack single "$res/single.payload" --single-frame >>"$res/sizes.txt"
pack w27 "$res/w27.payload" --window-log 27 >>"$res/sizes.txt"
# The layout before frames of their own: the first name, then one frame (the
# frame size above the archive's), compressed by the library's own workers.
pack default_1thread "$res/default_1thread.payload" --threads 1 >>"$res/sizes.txt"
pack two_frames "$res/two_frames.payload" --frame-size 1099511627776 >>"$res/sizes.txt"
# The earlier build's writer (--before), as it packs by default: today's time.
if [[ -n $before && -x $before/../../perf-host/bin/pack-payload ]]; then
  packer=$before/../../perf-host/bin/pack-payload pack before "$res/before.payload" >>"$res/sizes.txt"
fi
"$host/bin/bench-memory" "$res/default.payload" "$res/single.payload" "$res/w27.payload" >"$res/memory.txt"

log "the writers, $pack_runs interleaved rounds"
: >"$res/pack.runs"
writers=(default threads1 single)
[[ -n $before && -x $before/../../perf-host/bin/pack-payload ]] && writers+=(before)
for ((round = 0; round < pack_runs; round++)); do
  for w in "${writers[@]}"; do
    writer=
    case $w in
      default) options=() ;;
      threads1) options=(--threads 1) ;;
      single) options=(--single-frame) ;;
      before) writer=$before/../../perf-host/bin/pack-payload; options=() ;;
    esac
    # Set for this call only: the packs that follow use this build's writer.
    packer=$writer pack "$w" "$res/pack-$w.payload" "${options[@]}" >>"$res/pack.runs"
  done
done
rm -f "$res"/pack-*.payload

bin=$win/bin
log "packing the same files with a program (bench_empty.exe) as the entry"
cp "$bin/bench_empty.exe" "$res/app/prog_main.exe"
"$host/bin/pack-payload" --quiet -o "$res/program.payload" --main prog_main.exe "$res/app"
rm "$res/app/prog_main.exe"
before_cases=()
if [[ -n $before ]]; then
  before_cases=(--case launcher before "$(winpath "$before/bench_launcher.exe")" "$(winpath "$res/default.payload")"
    --case launcher before_traced "$(winpath "$before/bench_launcher_traced.exe")" "$(winpath "$res/default.payload")")
fi
thread_cases traced "$(winpath "$bin/bench_launcher_traced.exe")" "$(winpath "$res/default.payload")"
log "measuring: $warmup warm-up and $runs measured rounds"
uptime >"$res/load.txt"
measure main driver "$runs" "$warmup" \
  --case launcher launcher "$(winpath "$bin/bench_launcher.exe")" "$(winpath "$res/default.payload")" \
  --case launcher launcher_single "$(winpath "$bin/bench_launcher.exe")" "$(winpath "$res/single.payload")" \
  --case launcher launcher_w27 "$(winpath "$bin/bench_launcher.exe")" "$(winpath "$res/w27.payload")" \
  --case launcher launcher_traced "$(winpath "$bin/bench_launcher_traced.exe")" "$(winpath "$res/default.payload")" \
  "${tcases[@]}" \
  --case baseline baseline "$(winpath "$bin/bench_baseline.exe")" "$(winpath "$res/default.payload")" \
  --case phases phases "$(winpath "$bin/bench_baseline.exe")" "$(winpath "$res/default.payload")" \
  --case plain empty "$(winpath "$bin/bench_empty.exe")" - \
  --case plain empty_payload "$(winpath "$bin/bench_empty.exe")" "$(winpath "$res/default.payload")" \
  --case plain relaunch "$(winpath "$bin/bench_relaunch.exe")" - \
  --case plain relaunch_payload "$(winpath "$bin/bench_relaunch.exe")" "$(winpath "$res/default.payload")" \
  --case cache_first cache_first "$(winpath "$bin/bench_launcher_cache.exe")" "$(winpath "$res/default.payload")" \
  --case unpacked unpacked "$(winpath "$bin/bench_unpacked.exe")" - \
  --case plain program "$(winpath "$bin/bench_launcher_program.exe")" "$(winpath "$res/program.payload")" \
  "${before_cases[@]}"
uptime >>"$res/load.txt"

log "cache mode: repeat starts beside the unpacked start, $cache_runs rounds"
measure cache driver-cache "$cache_runs" "$warmup" \
  --case cache_repeat cache_repeat "$(winpath "$bin/bench_launcher_cache.exe")" "$(winpath "$res/default.payload")" \
  --case cache_repeat cache_traced "$(winpath "$bin/bench_launcher_cache_traced.exe")" "$(winpath "$res/default.payload")" \
  --case unpacked unpacked "$(winpath "$bin/bench_unpacked.exe")" -
uptime >>"$res/load.txt"

log "cache mode with a program entry: a first start for its folder, then $cache_runs rounds"
measure program-first driver-program 1 0 \
  --case plain program_cache_first "$(winpath "$bin/bench_launcher_cache_program.exe")" "$(winpath "$res/program.payload")"
program_folder=$(find "$WINEPREFIX/drive_c/users" -maxdepth 6 -type d -regextype posix-extended \
  -regex '.*/Kaprix Bench/Cache Program Bench/onefile_[0-9.]+_[0-9a-f]{16}' | head -n 1)
measure program driver-program "$cache_runs" "$warmup" \
  --case plain program_cache_repeat "$(winpath "$bin/bench_launcher_cache_program.exe")" "$(winpath "$res/program.payload")" \
  --case plain program_unpacked "$(winpath "$program_folder/prog_main.exe")" - \
  --case plain relaunch_floor "$(winpath "$bin/bench_relaunch.exe")" -
uptime >>"$res/load.txt"

log "deletion: the launcher's walk against SHFileOperationW, $runs rounds"
wine "$bin/bench_delete.exe" --source "$(winpath "$res/app")" --work "$(winpath "$res/delete")" \
  --rounds "$runs" --warmup "$warmup" >"$res/delete.txt" 2>&1 ||
  { log "deletion benchmark failed, see $res/delete.txt"; exit 2; }
rm -rf "$res/delete"

log "cache mode: the folder check alone, twenty first starts at once"
cache_folder=$(find "$WINEPREFIX/drive_c/users" -maxdepth 6 -type d -regextype posix-extended \
  -regex '.*/Kaprix Bench/Cache Bench/onefile_[0-9.]+_[0-9a-f]{16}' | head -n 1)
wine "$bin/bench_cache_check.exe" "$(winpath "$res/default.payload")" "$(winpath "$cache_folder")" 20 \
  >"$res/cache-check.txt" 2>"$res/cache-check.log" || { log "check failed, see $res/cache-check.log"; exit 2; }
wine "$bin/bench_driver.exe" twenty "$(winpath "$bin/bench_launcher_cache.exe")" "$(winpath "$res/default.payload")" \
  "$(winpath "$res/work")" >"$res/twenty.txt" 2>"$res/twenty.log" || log "twenty first starts failed, see $res/twenty.txt"
uptime >>"$res/load.txt"

if ((scale)); then
  log "scaling: the gigabyte application ($large_mb MB) and $many small files"
  rm -rf "$res/large" "$res/many"
  "$host/bin/bench-gen" --main-dll "$win/bin/bench/bench_app.dll" --out "$res/large" --archive-mb "$large_mb" >"$res/gen-large.txt"
  "$host/bin/bench-gen" --main-dll "$win/bin/bench/bench_app.dll" --out "$res/many" --many "$many" >"$res/gen-many.txt"
  large_archive=$(sed -n 's/.*archive \([0-9]*\) bytes.*/\1/p' "$res/gen-large.txt")
  many_archive=$(sed -n 's/.*archive \([0-9]*\) bytes.*/\1/p' "$res/gen-many.txt")
  pack_dir "$res/large" "$large_archive" large "$res/large.payload" >>"$res/sizes.txt"
  pack_dir "$res/large" "$large_archive" large_single "$res/large_single.payload" --single-frame >>"$res/sizes.txt"
  pack_dir "$res/many" "$many_archive" many "$res/many.payload" >>"$res/sizes.txt"
  rm -f "$res/large_single.payload"
  uptime >>"$res/load.txt"
  L=$(winpath "$bin/bench_launcher_traced.exe")
  thread_cases large "$L" "$(winpath "$res/large.payload")"
  measure large driver-large "$large_runs" 1 \
    --case launcher large_traced "$L" "$(winpath "$res/large.payload")" \
    "${tcases[@]}" \
    --case baseline large_baseline "$(winpath "$bin/bench_baseline.exe")" "$(winpath "$res/large.payload")"
  uptime >>"$res/load.txt"
  thread_cases many "$L" "$(winpath "$res/many.payload")"
  measure many driver-many "$many_runs" 1 \
    --case launcher many_traced "$L" "$(winpath "$res/many.payload")" \
    "${tcases[@]}" \
    --case files many_files "$(winpath "$bin/bench_baseline.exe")" "$(winpath "$res/many.payload")"
  uptime >>"$res/load.txt"
  log "the indexed unpacking in process, by thread count"
  : >"$res/frames.txt"
  for p in default large many; do
    # shellcheck disable=SC2086  # one argument per thread count
    wine "$bin/bench_frames.exe" "$(winpath "$res/$p.payload")" "$(winpath "$res/frames-work")" 5 $threads 0 \
      >"$res/frames-$p.txt" 2>>"$res/frames.log" || log "bench_frames failed on $p"
    sed "s/^/$p /" "$res/frames-$p.txt" >>"$res/frames.txt"
  done
  uptime >>"$res/load.txt"
fi

if ((tune)); then
  log "writer tuning: windows $tune_windows, levels $tune_levels"
  : >"$res/tune-sizes.txt"
  cases=()
  settings=()
  for w in $tune_windows; do for l in $tune_levels; do settings+=("$w $l"); done; done
  ((ref19)) && settings+=("27 19")
  for s in "${settings[@]}"; do
    read -r w l <<<"$s"
    label=w${w}_l${l}
    pack "$label" "$res/$label.payload" --window-log "$w" --level "$l" >>"$res/tune-sizes.txt"
    cases+=(--case launcher "$label" "$(winpath "$bin/bench_launcher.exe")" "$(winpath "$res/$label.payload")")
    cases+=(--case phases "p_$label" "$(winpath "$bin/bench_baseline.exe")" "$(winpath "$res/$label.payload")")
  done
  uptime >>"$res/load.txt"
  measure tune driver-tune "$tune_runs" 1 "${cases[@]}"
  uptime >>"$res/load.txt"
fi

wine --version >"$res/wine-version.txt" 2>/dev/null || true
{
  echo "## Launcher benchmark ($(nproc) cores, $(cat "$res/wine-version.txt"), $(. /etc/os-release; echo "$PRETTY_NAME"))"
  echo
  echo "Load (uptime before/after): $(tr '\n' ';' <"$res/load.txt")"
  echo
  cat "$res/gen.txt"
  echo
  python3 bench/summarize.py main "$res/main.runs"
  echo
  python3 bench/summarize.py cache "$res/main.runs" "$res/cache.runs" "$res/cache-check.txt" "$res/twenty.txt"
  if ((scale)); then
    echo
    cat "$res/gen-large.txt" "$res/gen-many.txt"
    echo
    python3 bench/summarize.py scale "$res/main.runs" "$res/large.runs" "$res/many.runs" "$res/sizes.txt" \
      "$res/frames.txt" "$(nproc)" "$res/pack.runs"
  fi
  echo
  python3 bench/summarize.py program "$res/main.runs" "$res/program.runs"
  echo
  echo "Payloads (label, bytes, writer wall s, writer CPU s, archive bytes):"
  sed 's/^/    /' "$res/sizes.txt"
  echo
  echo "Decoder memory:"
  sed 's/^/    /' "$res/memory.txt"
  echo
  echo "Deleting the application folder (seconds; the launcher's walk, SHFileOperationW):"
  grep '^bench_delete_summary' "$res/delete.txt" | sed 's/^/    /'
  if ((tune)); then
    echo
    python3 bench/summarize.py tune "$res/tune.runs" "$res/tune-sizes.txt"
  fi
} | tee "$res/report.md"
