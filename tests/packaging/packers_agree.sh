#!/usr/bin/env bash
# The packer built for Linux and the one built for Windows (run under Wine)
# pack the same folder into the same bytes (manifest and stored variables
# included), each finding the kit's launcher on its own; each reads the
# other's output back. The launcher runs with the texts and mode of its
# settings record, and refuses to start when the record is damaged. Then the
# console flavour: its subsystem, a run under a pseudo-terminal, and Ctrl+C
# typed there reaching an application that handles it while the launcher
# waits and passes its exit code on.
#
# usage: packers_agree.sh HOST_PACK WIN_PACK WINE APP_DLL PLUGIN_DLL FILES_DIR
#                         CTRL_C_DLL CONSOLE_RUN CHECK_PE MANIFEST
set -euo pipefail

if (($# != 10)); then
  echo "usage: $0 HOST_PACK WIN_PACK WINE APP_DLL PLUGIN_DLL FILES_DIR CTRL_C_DLL CONSOLE_RUN CHECK_PE MANIFEST" >&2
  exit 2
fi
host_pack=$1 win_pack=$2 wine=$3 app_dll=$4 plugin_dll=$5 files_dir=$6 ctrl_c_dll=$7
console_run=$8 check_pe=$9 manifest=${10}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app/plugins" "$work/tool"
cp "$app_dll" "$work/app/app.dll"
cp "$plugin_dll" "$work/app/plugins/greeting.dll"
cp -R "$files_dir/." "$work/app/"
cp "$ctrl_c_dll" "$work/tool/tool.dll"
cd "$work"

options=(--main app.dll --company "Same Bytes Co" --product "Same App" --version 4.3.2.1
  --description "Packed twice" --mode cache --level 5 --elevation highest --dpi per-monitor
  --env 'APP_HOME={APP_DIR}' --env 'DROPPED=' --cwd app)
SOURCE_DATE_EPOCH=1700000000 "$host_pack" -q -o linux.exe "${options[@]}" app
SOURCE_DATE_EPOCH=1700000000 "$wine" "$win_pack" -q -o windows.exe "${options[@]}" app
if ! cmp linux.exe windows.exe; then
  echo "packers_agree: the Linux and the Windows packer wrote different bytes" >&2
  exit 1
fi
# The time stamp is the one asked for.
python3 - linux.exe <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
stamp = struct.unpack_from("<I", data, pe + 8)[0]
sys.exit(0 if stamp == 1700000000 else "time stamp %d, expected 1700000000" % stamp)
PY
"$wine" "$win_pack" --verify linux.exe
"$host_pack" --verify windows.exe
"$host_pack" --list windows.exe | grep -q 'settings: company "Same Bytes Co", product "Same App", version "4.3.2.1", mode cache'

# The launcher takes the texts and the mode from the settings record: in cache
# mode it runs the application from a folder named after them.
cache_root=("${WINEPREFIX:?}"/drive_c/users/*/AppData/Local)
trap 'rm -rf "$work" "${cache_root[0]}/Same Bytes Co"' EXIT
"$wine" linux.exe --exit=0 >cache-run.out 2>&1
if ! grep -q -F 'application folder: ' cache-run.out ||
  ! grep -F 'application folder: ' cache-run.out | grep -q -F '\Same Bytes Co\Same App\onefile_4.3.2.1_'; then
  echo "packers_agree: the cache-mode executable did not run from its named folder:" >&2
  cat cache-run.out >&2
  exit 1
fi

# A damaged settings record stops the launcher before anything else runs.
payload_at=$("$host_pack" --list linux.exe | sed -n -E 's/^payload: .* at file offset ([0-9,]+), .*/\1/p' | tr -d ,)
python3 - linux.exe damaged-settings.exe "$payload_at" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
record = data.rfind(b"KXS2", 0, int(sys.argv[3]))
data[record + 4] = 7  # a mode that does not exist
open(sys.argv[2], "wb").write(data)
PY
status=0
"$wine" damaged-settings.exe >damaged.out 2>damaged.err || status=$?
if [[ $status != 2 ]] || ! printf "Error, couldn't read launcher settings.\n" | cmp -s - damaged.out ||
  [[ -s damaged.err ]]; then
  echo "packers_agree: a damaged settings record gave exit $status, stdout:" >&2
  cat -A damaged.out >&2
  exit 1
fi

# The console flavour.
"$host_pack" -q --console -o tool.exe --main tool.dll tool
"$host_pack" -q --console -o demo-console.exe --main app.dll app
python3 "$check_pe" --exe tool.exe --payload - --mode temp --subsystem console --manifest "$manifest" \
  --company Tarvolin --product Orvantis --version 1.0.0.0
python3 "$console_run" --code 5 --expect "argv[1]: hello world" --expect "exit code: 5" \
  -- "$wine" demo-console.exe "hello world" --exit=5
python3 "$console_run" --code 42 --ctrl-c-after "press Ctrl+C" --expect "Ctrl+C reached the application" \
  -- "$wine" tool.exe
echo "packers_agree: both packers wrote the same bytes; the console flavour runs in a terminal"
