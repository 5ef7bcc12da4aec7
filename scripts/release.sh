#!/usr/bin/env bash
# Makes a release: builds the shipped binaries in release trees of their own
# and writes every artifact to dist/ (see tools/release/README.md):
#
#   scripts/release.sh [--out DIR] [--build DIR]
#
#   --out DIR    where the artifacts go (default dist); what an earlier release
#                wrote there is replaced, anything else makes it stop
#   --build DIR  the release trees (default build/release): DIR/host, DIR/win
#                and DIR/stage, the installed kit the artifacts are made from
#
# Two runs on one commit give the same bytes: every time in the artifacts is
# SOURCE_DATE_EPOCH, or the commit's time when that is not set.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source_dir=$PWD

out=dist
build=build/release
while (($#)); do
  case $1 in
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    -h | --help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "release.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
    echo "release.sh: not a git checkout: set SOURCE_DATE_EPOCH to the release's time" >&2
    exit 2
  fi
fi
export SOURCE_DATE_EPOCH
if [[ -n $(git -C "$source_dir" status --porcelain 2>/dev/null) ]]; then
  echo "release.sh: warning: the checkout has changes that are not committed; the artifacts hold them" >&2
fi

scripts/setup.sh >/dev/null
start=$SECONDS

# A step's output goes to its log; a failing step shows the end of it.
step() {
  local name=$1 log=$build/$1.log began=$SECONDS
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "release.sh: failed: $* (last lines of $log):" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  echo "release.sh: $name: $((SECONDS - began)) s"
}

# The host tree first: the Windows tree runs its make-icon. Only what ships
# is built (and make-icon, which the launchers' icon needs).
step host-configure cmake -S . -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAPRIX_RELEASE=ON
step host-build cmake --build "$build/host" --target kaprix-pack make-icon -- -j2
step win-configure cmake -S . -B "$build/win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DKAPRIX_RELEASE=ON -DKAPRIX_HOST_TOOLS_DIR="$build/host/bin"
step win-build cmake --build "$build/win" --target kaprix-pack kaprix_kit_launcher \
  kaprix_kit_launcher_console demo_app greeting -- -j2
built=$SECONDS

rm -rf "$build/stage"
step install cmake --install "$build/win" --prefix "$build/stage"
python3 tools/release/make_release.py --stage "$build/stage" --demo-lib "$build/win/demo/lib" \
  --zstd-license "$build/win/_deps/zstd-src/package/deps/zstd/LICENSE" \
  --epoch "$SOURCE_DATE_EPOCH" --out "$out"
echo "release.sh: $(cat VERSION) in $out: built in $((built - start)) s, packed in $((SECONDS - built)) s"
