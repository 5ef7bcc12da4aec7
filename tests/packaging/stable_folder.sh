#!/usr/bin/env bash
# The stable folder as a user packs it: a program of our own packed with
# kaprix-pack --mode cache --stable-folder, then an update of it packed the same
# way and put in the first one's place, each run under Wine. The program's
# process runs from the same path both times, and the path is the stable
# folder's. --list shows the setting, and the packer refuses it without cache
# mode, writing nothing. The same program packaged by
# kaprix_package_application with STABLE_FOLDER runs from its stable folder too.
#
# usage: stable_folder.sh PACK TOOL_EXE WINE PACKAGED_TOOL
# (WINEPREFIX with a running wineserver in the environment)
set -euo pipefail

if (($# != 4)); then
  echo "usage: $0 PACK TOOL_EXE WINE PACKAGED_TOOL" >&2
  exit 2
fi
pack=$1 tool_exe=$2 wine=$3 packaged_tool=$4

work=$(mktemp -d)
# The company of these packs and of the CMake-packaged one, alone under the
# prefix's local application data.
cache_root=("${WINEPREFIX:?}"/drive_c/users/*/AppData/Local)
company_folder="${cache_root[0]}/Kaprix Stable Pack"
trap 'rm -rf "$work" "$company_folder"' EXIT
rm -rf "$company_folder"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

mkdir -p "$work/tool"
cp "$tool_exe" "$work/tool/tool.exe"
cd "$work"

# Refused in temp mode, nothing written.
status=0
"$pack" --quiet --main tool.exe --stable-folder -o refused.exe tool/ 2>"$work/refused.txt" ||
  status=$?
[[ $status == 2 ]] || fail "--stable-folder in temp mode: exit $status, expected 2"
grep -q -F -- '--stable-folder needs --mode cache' "$work/refused.txt" ||
  fail "--stable-folder in temp mode: no line that says why ($(cat "$work/refused.txt"))"
[[ ! -e refused.exe && ! -e refused.exe.tmp ]] || fail "a refused pack wrote a file"

# Two versions, the second put in the first one's place, as an update is.
paths=()
for version in 1.0.0.0 2.0.0.0; do
  printf 'version %s\n' "$version" >tool/version.txt
  "$pack" --quiet --main tool.exe --arg '--read={APP_DIR}\version.txt' --mode cache \
    --stable-folder --company "Kaprix Stable Pack" --product "Tool" --version "$version" \
    -o tool-onefile.exe tool/
  if [[ $version == 1.0.0.0 ]]; then
    "$pack" --list tool-onefile.exe >"$work/list.txt"
    grep -q -F 'settings: one folder for every version (--stable-folder)' "$work/list.txt" ||
      fail "--list does not show the stable folder"
    grep -q -F 'mode cache, entry program' "$work/list.txt" || fail "--list does not show cache mode"
  fi
  status=0
  "$wine" tool-onefile.exe 2>&1 | tr -d '\r' >"$work/run-$version.txt" || status=${PIPESTATUS[0]}
  [[ $status == 0 ]] || fail "version $version: exit $status"
  grep -q -F "first line: version $version" "$work/run-$version.txt" ||
    fail "version $version did not run its own files: $(cat "$work/run-$version.txt")"
  path=$(sed -n 's/^argv\[0\]: //p' "$work/run-$version.txt")
  paths+=("$path")
  echo "stable_folder: version $version ran as $path"
done
[[ ${paths[0]} =~ \\Kaprix\ Stable\ Pack\\Tool\\onefile_app\\tool\.exe$ ]] ||
  fail "the program did not run from the stable folder: ${paths[0]}"
[[ ${paths[0]} == "${paths[1]}" ]] || fail "the update ran from another path: ${paths[1]}"
names=$(ls -A "$company_folder/Tool" | tr '\n' ' ')
[[ $names == "onefile_app onefile_app.lock " ]] ||
  fail "after the update the product folder holds: $names"

# The CMake-packaged one.
status=0
"$wine" "$packaged_tool" 2>&1 | tr -d '\r' >"$work/cmake-run.txt" || status=${PIPESTATUS[0]}
grep -q -E '^argv\[0\]: .*\\Kaprix Stable Pack\\CMake Tool\\onefile_app\\sample_tool\.exe$' \
  "$work/cmake-run.txt" && [[ $status == 0 ]] ||
  { fail "the CMake-packaged program did not run from its stable folder (exit $status)"; cat "$work/cmake-run.txt" >&2; }

if ((failures > 0)); then
  echo "stable_folder: $failures failures" >&2
  exit 1
fi
echo "stable_folder: both versions ran from one path, the stable folder's"
