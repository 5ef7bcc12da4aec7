#!/usr/bin/env bash
# Packages a small program of our own (a console .exe with an icon and
# version information, beside a data file) with the commands that README.md
# shows for an existing program, run exactly as written there in a fresh
# folder with only PACK pointed at this build. Then:
#   - --list shows a program entry with the program's texts and version,
#   - the executable's resources are the program's (icon, version, texts)
#     in the console launcher (the program's subsystem),
#   - kaprix-pack --verify finds it sound,
#   - it runs under Wine: the program gets the user's arguments after its own
#     path and its exit code comes back;
# and the same program packaged by kaprix_package_application (MAIN_PROGRAM,
# ARGS, ENV, CWD, cache mode) runs with its stored arguments before the
# user's, {APP_DIR} naming the folder it runs from and "{{" written as "{",
# its stored variables set and removed, in that folder.
#
# usage: program_command.sh README PACK TOOL_EXE ICON MANIFEST WINE PACKAGED_TOOL
# (WINEPREFIX with a running wineserver in the environment)
set -euo pipefail

if (($# != 7)); then
  echo "usage: $0 README PACK TOOL_EXE ICON MANIFEST WINE PACKAGED_TOOL" >&2
  exit 2
fi
readme=$1 pack=$2 tool_exe=$3 icon=$4 manifest=$5 wine=$6 packaged_tool=$7
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
marker='<!-- The commands below are run as written by tests/packaging/program_command.sh. -->'
block=$(awk -v marker="$marker" '
  $0 == marker { armed = 1; next }
  armed && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$readme")
if [[ -z $block ]]; then
  echo "program_command: no shell block after its marker in $readme" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The folder the README speaks of: tool/ with tool.exe and what it needs.
mkdir -p "$work/tool/data"
cp "$tool_exe" "$work/tool/tool.exe"
printf 'data of the tool\n' >"$work/tool/data/note.txt"

echo "program_command: running in $work:"
echo "$block"
(cd "$work" && PACK=$pack bash -euo pipefail -c "$block") | tee "$work/out.txt"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
grep -q -F 'kaprix-pack: from the program "tool.exe": console launcher, icon, version 5.4.3.2, FileVersion "5.04.3", ProductVersion "5.0", company "Sample Tools Co", product "Sample Tool", description "Sample tool of the packaging tests", copyright "(c) Sample Tools Co"' "$work/out.txt" ||
  fail "the summary does not say what was taken from the program"
grep -q -F 'settings: company "Sample Tools Co", product "Sample Tool", version "5.4.3.2", mode temp, entry program' "$work/out.txt" ||
  fail "--list does not show a program entry with the program's texts"
grep -q -E '^ +[0-9,]+  tool\.exe$' "$work/out.txt" || fail "--list does not list tool.exe"
python3 "$here/../../cmake/check_launcher_pe.py" --exe "$work/tool-onefile.exe" --payload - \
  --mode temp --subsystem console --entry program --icon "$icon" --manifest "$manifest" \
  --company "Sample Tools Co" --product "Sample Tool" --version 5.4.3.2 \
  --file-version-text 5.04.3 --product-version-text 5.0 \
  --description "Sample tool of the packaging tests" --copyright "(c) Sample Tools Co" ||
  fail "the executable's resources are not the program's"
python3 "$here/check_icon.py" --exe "$work/tool-onefile.exe" --icon "$icon" ||
  fail "the icon is not the program's"
"$pack" --verify "$work/tool-onefile.exe" || fail "--verify found damage"

# It runs: its own path first, the user's arguments as given, its exit code.
status=0
# (Text-mode output of the program ends its lines with CR LF.)
(cd "$work" && "$wine" tool-onefile.exe "a b" 'say "hi"' --exit=7) 2>&1 | tr -d '\r' >"$work/run.txt" ||
  status=${PIPESTATUS[0]}
grep -q -E '^argv\[0\]: .*\\onefile_[^\\]+\\tool\.exe$' "$work/run.txt" ||
  fail "the program's first argument is not its own path in the unpacked folder"
grep -q -F 'argv[1]: a b' "$work/run.txt" && grep -q -F 'argv[2]: say "hi"' "$work/run.txt" &&
  grep -q -F 'argv[3]: --exit=7' "$work/run.txt" || fail "the user's arguments did not arrive as given"
[[ $status == 7 ]] || fail "exit code $status, expected 7"
((failures == 0)) || cat "$work/run.txt" >&2

# The CMake-packaged one: stored arguments first, expanded. It runs in cache
# mode, from a folder below its CACHE_DIR in the prefix's local application
# data, named after the program's company and product, removed again at the
# end.
cache_root=("${WINEPREFIX:?}"/drive_c/users/*/AppData/Local)
trap 'rm -rf "$work" "${cache_root[0]}/Kaprix Packaging Tests"' EXIT
status=0
SAMPLE_GONE=set "$wine" "$packaged_tool" last --env=SAMPLE_NOTE --env=SAMPLE_GONE --cwd 2>&1 |
  tr -d '\r' >"$work/cmake-run.txt" || status=${PIPESTATUS[0]}
folder=$(sed -n -E 's/^argv\[1\]: --read=(.*\\Kaprix Packaging Tests\\Sample Tools Co\\Sample Tool\\onefile_5\.4\.3\.2_[0-9a-f]{16})\\sample_note\.txt$/\1/p' "$work/cmake-run.txt")
[[ -n $folder ]] &&
  grep -q -F 'first line: A file given to FILES' "$work/cmake-run.txt" &&
  grep -q -F 'argv[2]: --brace={x}' "$work/cmake-run.txt" &&
  grep -q -F 'argv[3]: last' "$work/cmake-run.txt" &&
  grep -q -x -F "SAMPLE_NOTE=$folder\sample_note.txt" "$work/cmake-run.txt" &&
  grep -q -x -F 'SAMPLE_GONE unset' "$work/cmake-run.txt" &&
  grep -q -x -F "cwd: $folder" "$work/cmake-run.txt" && [[ $status == 0 ]] ||
  { fail "the CMake-packaged program did not get its stored arguments, variables and folder (exit $status)"; cat "$work/cmake-run.txt" >&2; }

if ((failures > 0)); then
  echo "program_command: $failures failures" >&2
  exit 1
fi
echo "program_command: the README's command packed the program with its own looks"
