#!/usr/bin/env bash
# Packages a small program of our own (a console .exe with an icon and
# version information, beside a data file) with the commands that README.md
# shows for an existing program, run exactly as written there in a fresh
# folder with only PACK pointed at this build. Then:
#   - --list shows a program entry with the program's texts and version,
#   - the executable's resources are the program's (icon, version, texts)
#     in the console launcher (the program's subsystem),
#   - kaprix-pack --verify finds it sound.
#
# usage: program_command.sh README PACK TOOL_EXE ICON MANIFEST
set -euo pipefail

if (($# != 5)); then
  echo "usage: $0 README PACK TOOL_EXE ICON MANIFEST" >&2
  exit 2
fi
readme=$1 pack=$2 tool_exe=$3 icon=$4 manifest=$5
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
grep -q -F 'kaprix-pack: from the program "tool.exe": console launcher, icon, version 5.4.3.2, company "Sample Tools Co", product "Sample Tool", description "Sample tool of the packaging tests", copyright "(c) Sample Tools Co"' "$work/out.txt" ||
  fail "the summary does not say what was taken from the program"
grep -q -F 'settings: company "Sample Tools Co", product "Sample Tool", version "5.4.3.2", mode temp, entry program' "$work/out.txt" ||
  fail "--list does not show a program entry with the program's texts"
grep -q -E '^ +[0-9,]+  tool\.exe$' "$work/out.txt" || fail "--list does not list tool.exe"
python3 "$here/../../cmake/check_launcher_pe.py" --exe "$work/tool-onefile.exe" --payload - \
  --mode temp --subsystem console --entry program --icon "$icon" --manifest "$manifest" \
  --company "Sample Tools Co" --product "Sample Tool" --version 5.4.3.2 \
  --description "Sample tool of the packaging tests" --copyright "(c) Sample Tools Co" ||
  fail "the executable's resources are not the program's"
python3 "$here/check_icon.py" --exe "$work/tool-onefile.exe" --icon "$icon" ||
  fail "the icon is not the program's"
"$pack" --verify "$work/tool-onefile.exe" || fail "--verify found damage"

if ((failures > 0)); then
  echo "program_command: $failures failures" >&2
  exit 1
fi
echo "program_command: the README's command packed the program with its own looks"
