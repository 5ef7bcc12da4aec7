#!/usr/bin/env bash
# Drives kaprix-pack as a user would: every refusal is one line naming what is
# wrong, exit code 2, and leaves neither the output nor its temporary file;
# --verify exits 1 on damage; progress shows only on a terminal.
#
# usage: kaprix_pack_cli.sh KAPRIX_PACK LAUNCHER CONSOLE_LAUNCHER CONSOLE_RUN OTHER_EXE X64_DLL
# (OTHER_EXE: any x64 console program that is not a launcher; X64_DLL: any x64 DLL)
set -euo pipefail

if (($# != 6)); then
  echo "usage: $0 KAPRIX_PACK LAUNCHER CONSOLE_LAUNCHER CONSOLE_RUN OTHER_EXE X64_DLL" >&2
  exit 2
fi
pack=$1 launcher=$2 console_launcher=$3 console_run=$4 other_exe=$5 x64_dll=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p app/lib empty bad notpe prog cachy kit-less
cp "$x64_dll" app/main.dll
printf 'data\n' >app/lib/data.txt
printf 'x' >bad/main.dll
printf 'x' >bad/nul.txt
printf '\0\0\2\0\1\0' >cursor.ico
printf 'not a program' >notpe/main.dll
cp "$other_exe" prog/tool.exe
printf 'data\n' >prog/data.txt
cp "$x64_dll" cachy/main.dll
printf 'x' >cachy/.kaprix-complete
# A 1 x 1 PNG.
python3 -c "
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
header = struct.pack('>IIBBBBB', 1, 1, 8, 6, 0, 0, 0)
open('splash.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) +
                               chunk(b'IDAT', zlib.compress(b'\\0\\xff\\0\\0\\xff')) + chunk(b'IEND', b''))
"
failures=0

# expect CODE STDERR_REGEX ARGS...: the exit code, the message, no output left.
expect() {
  local code=$1 pattern=$2
  shift 2
  local got=0
  "$pack" "$@" >out.txt 2>err.txt || got=$?
  if [[ $got != "$code" ]] || ! grep -q -E -- "$pattern" err.txt; then
    echo "FAIL: kaprix-pack $*: exit $got (wanted $code), stderr:" >&2
    cat err.txt >&2
    failures=$((failures + 1))
  fi
  if [[ $code == 2 && $(wc -l <err.txt) != 1 ]]; then
    echo "FAIL: kaprix-pack $*: the refusal is not one line:" >&2
    cat err.txt >&2
    failures=$((failures + 1))
  fi
  if [[ -e out.exe || -e out.exe.tmp ]]; then
    echo "FAIL: kaprix-pack $*: left an output behind" >&2
    rm -f out.exe out.exe.tmp
    failures=$((failures + 1))
  fi
}

common=(--launcher "$launcher" -o out.exe)
expect 2 "no output file" --main main.dll app
expect 2 "no main file" -o out.exe app
expect 2 "no application folder" -o out.exe --main main.dll
expect 2 "unknown option \"--fast\"" --fast
expect 2 "not four numbers of 0..65535" "${common[@]}" --main main.dll --version 1.2.3 app
expect 2 "not four numbers of 0..65535" "${common[@]}" --main main.dll --version 1.2.3.65536 app
expect 2 "--mode needs temp or cache" "${common[@]}" --main main.dll --mode fast app
expect 2 "--level needs a whole number" "${common[@]}" --main main.dll --level x app
expect 2 "level 99 is outside" "${common[@]}" --main main.dll --level 99 app
expect 2 "main file \"nope.dll\" is not among the files" "${common[@]}" --main nope.dll app
expect 2 "is not among the files" "${common[@]}" --main main.dll empty
expect 2 "is not a folder" "${common[@]}" --main main.dll missing-folder
expect 2 "reserved device name" "${common[@]}" --main main.dll bad
expect 2 "a cursor file" "${common[@]}" --main main.dll --icon cursor.ico app
expect 2 "cannot name a folder" "${common[@]}" --main main.dll --company "A/B" app
expect 2 "lies inside the folder" --launcher "$launcher" -o app/out.exe --main main.dll app
expect 2 "is the input" --launcher out.exe -o out.exe --main main.dll app
expect 2 "is not a launcher: not a PE image" --launcher cursor.ico -o out.exe --main main.dll app
expect 2 "not a launcher built from this source" --launcher "$other_exe" -o out.exe --main main.dll app
expect 2 "is a windowed launcher" "${common[@]}" --console --main main.dll app
# The main file and what goes with a program entry.
expect 2 "main file \"main.dll\" is not a PE image \(no MZ header\); --main names a DLL or a program" \
  "${common[@]}" --main main.dll notpe
expect 2 "--arg is for a program entry" "${common[@]}" --main main.dll --arg x app
expect 2 "--arg \"a\{b\": the \"\{\" at offset 1 begins no placeholder; write \"\{\{\" for a brace" \
  "${common[@]}" --main tool.exe --arg "a{b" prog
expect 2 "--arg needs a text" "${common[@]}" --main tool.exe prog --arg
expect 2 "--console and --windowed: give one" "${common[@]}" --console --windowed --main tool.exe prog
expect 2 "is the console launcher, not a windowed one" --launcher "$console_launcher" --windowed \
  -o out.exe --main tool.exe prog
expect 2 "--launcher names the launcher to fill, --kit the folder of both: give one" \
  "${common[@]}" --kit kit-less --main tool.exe prog
expect 2 "no launcher-console.exe found \(looked at \"kit-less/launcher-console.exe\"\)$" \
  --kit kit-less -o out.exe --main tool.exe prog
expect 2 "file \".kaprix-complete\" at the top of the folder has the name of the completion record" \
  "${common[@]}" --mode cache --main main.dll cachy
expect 2 "--splash needs a file" "${common[@]}" --main main.dll app --splash
expect 2 "--splash \"cursor.ico\" is not a PNG image" "${common[@]}" --main main.dll --splash cursor.ico app
expect 2 "the console launcher shows no window" --launcher "$console_launcher" --console -o out.exe \
  --main main.dll --splash splash.png app
expect 2 "with --no-boxes shows no window" "${common[@]}" --main main.dll --no-boxes --splash splash.png app
# Base folder templates: what can be known to fail when packing is refused.
expect 2 "--unpack-dir needs a folder template" "${common[@]}" --main main.dll app --unpack-dir
expect 2 "--unpack-dir needs a folder template" "${common[@]}" --main main.dll --unpack-dir "" app
expect 2 "--unpack-dir \"unpacked\" cannot expand to a full path" "${common[@]}" --main main.dll \
  --unpack-dir unpacked app
expect 2 "--unpack-dir \"ab%TEMP%\" cannot expand to a full path" "${common[@]}" --main main.dll \
  --unpack-dir 'ab%TEMP%' app
expect 2 "--unpack-dir \"C:.50%x\" has a '%' at offset 5 that begins no %NAME% \(write %% for a percent sign\)" \
  "${common[@]}" --main main.dll --unpack-dir 'C:\50%x' app
expect 2 "has a '\{' at offset 0 that begins neither \{EXE_DIR\} nor \{\{" "${common[@]}" --main main.dll \
  --unpack-dir '{APP_DIR}' app
expect 2 "names a variable of the launcher's own" "${common[@]}" --main main.dll \
  --unpack-dir '%KAPRIX_ONEFILE_DIRECTORY%' app
expect 2 "holds '\*' at offset 7" "${common[@]}" --main main.dll --unpack-dir '%TEMP%\*' app
expect 2 "is 512 UTF-16 units long; at most 511" "${common[@]}" --main main.dll \
  --unpack-dir "C:\\$(printf 'a%.0s' $(seq 509))" app
expect 2 "--cache-dir is for --mode cache" "${common[@]}" --main main.dll --cache-dir 'D:\c' app
expect 2 "--unpack-dir is for temp mode" "${common[@]}" --main main.dll --mode cache \
  --unpack-dir 'D:\u' app
# How the application runs: the manifest, its variables and its folder.
expect 2 "--elevation needs invoker, highest or admin" "${common[@]}" --main main.dll --elevation root app
expect 2 "--dpi needs unaware, system or per-monitor" "${common[@]}" --main main.dll app --dpi
expect 2 "--cwd needs caller, app or exe" "${common[@]}" --main main.dll --cwd home app
expect 2 "--env needs NAME=VALUE \(NAME= removes NAME\)" "${common[@]}" --main main.dll app --env
expect 2 "--env \"PATH\" has no \"=\"; write NAME=VALUE, or NAME= to remove NAME" \
  "${common[@]}" --main main.dll --env PATH app
expect 2 "--env \"=C:=x\" has no name before its \"=\"" "${common[@]}" --main main.dll --env =C:=x app
expect 2 "--env \"KAPRIX_ONEFILE_DIRECTORY=x\": \"KAPRIX_ONEFILE_DIRECTORY\" is a variable of the launcher's own" \
  "${common[@]}" --main main.dll --env KAPRIX_ONEFILE_DIRECTORY=x app
expect 2 "--env \"kaprix_original_argv0=x\": \"kaprix_original_argv0\" is a variable of the launcher's own" \
  "${common[@]}" --main main.dll --env kaprix_original_argv0=x app
expect 2 "--env \"Path=b\": \"Path\" is given by an --env before it" \
  "${common[@]}" --main main.dll --env PATH=a --env Path=b app
expect 2 "--env \"A\\\\x01=b\": the name contains a control character" \
  "${common[@]}" --main main.dll --env "$(printf 'A\001=b')" app
expect 2 "--env \"A=\{APPDIR\}\": the \"\{\" at offset 0 of the value begins no placeholder; write \"\{\{\" for a brace, \"\{APP_DIR\}\" for the application's folder, \"\{EXE_DIR\}\" for the executable's" \
  "${common[@]}" --main main.dll --env "A={APPDIR}" app
SOURCE_DATE_EPOCH=yesterday expect 2 "SOURCE_DATE_EPOCH \"yesterday\" is not a time" \
  "${common[@]}" --main main.dll app
expect 2 "separate commands" --list out.exe --verify out.exe
expect 2 "cannot read it" --verify missing.exe
[[ ! -e app/out.exe && ! -e app/out.exe.tmp ]] || { echo "FAIL: output left in the folder" >&2; failures=$((failures + 1)); }

# A refusal leaves an earlier output as it was.
printf 'earlier build' >kept.exe
"$pack" --launcher "$launcher" -o kept.exe --main main.dll --version 1.2.3 app 2>/dev/null &&
  { echo "FAIL: a bad version was packed" >&2; failures=$((failures + 1)); }
"$pack" --launcher "$launcher" -o kept.exe --main main.dll --icon cursor.ico app 2>/dev/null &&
  { echo "FAIL: a cursor was packed as icon" >&2; failures=$((failures + 1)); }
if [[ $(cat kept.exe) != "earlier build" || -e kept.exe.tmp ]]; then
  echo "FAIL: a refused run changed the earlier output or left its temporary file" >&2
  failures=$((failures + 1))
fi

# A good run says what it did on standard output only; packing the same
# again gives the same bytes; --verify and --extract read it back.
"$pack" --launcher "$launcher" -o good.exe --main main.dll app >out.txt 2>err.txt
grep -q "kaprix-pack: 2 files, .* -> \"good.exe\"" out.txt || { echo "FAIL: summary" >&2; cat out.txt >&2; failures=$((failures + 1)); }
[[ ! -s err.txt ]] || { echo "FAIL: a good run wrote to stderr (not a terminal)" >&2; cat err.txt >&2; failures=$((failures + 1)); }
"$pack" -q --launcher "$launcher" -o again.exe --main main.dll app
# One file is "1 file", one entry "1 entry".
mkdir solo
cp "$x64_dll" solo/main.dll
"$pack" --launcher "$launcher" -o solo.exe --main main.dll solo >out.txt
grep -q "kaprix-pack: 1 file, " out.txt || { echo "FAIL: summary of one file" >&2; cat out.txt >&2; failures=$((failures + 1)); }
"$pack" --verify solo.exe >out.txt
grep -q "is sound: 1 entry, " out.txt || { echo "FAIL: verify of one entry" >&2; cat out.txt >&2; failures=$((failures + 1)); }
cmp good.exe again.exe
"$pack" -q --launcher "$console_launcher" --console -o console.exe --main main.dll app
# Temp mode writes nothing into the folder: the name is taken there.
"$pack" -q --launcher "$launcher" -o temp-record.exe --main main.dll cachy

# A program entry: the kit's console launcher for a console program, the
# windowed one with --windowed; stored arguments listed in order.
subsystem() {
  python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 0x3C)[0]
print(struct.unpack_from("<H", d, pe + 24 + 68)[0])' "$1"
}
kit=$(dirname "$launcher")
"$pack" --kit "$kit" -o prog.exe --main tool.exe --arg '{APP_DIR}\data.txt' --arg '' --arg 'say "{{hi}"' \
  prog >out.txt
grep -q -F 'kaprix-pack: from the program "tool.exe": console launcher' out.txt ||
  { echo "FAIL: the summary of a console program" >&2; cat out.txt >&2; failures=$((failures + 1)); }
[[ $(subsystem prog.exe) == 3 ]] || { echo "FAIL: a console program got a windowed launcher" >&2; failures=$((failures + 1)); }
"$pack" --list prog.exe >out.txt
for line in 'mode temp, entry program' 'stored argument 1: "{APP_DIR}\data.txt"' 'stored argument 2: ""' \
  'stored argument 3: "say \x22{{hi}\x22"'; do
  grep -q -F "$line" out.txt || { echo "FAIL: --list lacks $line" >&2; cat out.txt >&2; failures=$((failures + 1)); }
done
"$pack" --verify prog.exe >/dev/null
"$pack" -q --kit "$kit" --windowed -o prog-windowed.exe --main tool.exe prog
[[ $(subsystem prog-windowed.exe) == 2 ]] || { echo "FAIL: --windowed" >&2; failures=$((failures + 1)); }
"$pack" --list good.exe | grep -q -F 'mode temp, entry library (run_code)' ||
  { echo "FAIL: --list of a library entry" >&2; failures=$((failures + 1)); }
# --list names the splash image and the switch for unattended use.
"$pack" -q --launcher "$launcher" -o splash.exe --main main.dll --splash splash.png app
"$pack" -q --launcher "$launcher" -o quiet.exe --main main.dll --no-boxes app
"$pack" --list splash.exe >out.txt
grep -q "^splash: RT_RCDATA 29, [0-9]* bytes, 1 x 1 pixels" out.txt || { echo "FAIL: --list of a splash" >&2; cat out.txt >&2; failures=$((failures + 1)); }
"$pack" --list quiet.exe >out.txt
grep -q "^settings: no message boxes and no progress window (--no-boxes)" out.txt || { echo "FAIL: --list of --no-boxes" >&2; cat out.txt >&2; failures=$((failures + 1)); }
"$pack" --verify good.exe >/dev/null
# The templates as stored, placeholders unexpanded, listed and checked again.
"$pack" -q --launcher "$launcher" -o unpack-dir.exe --main main.dll \
  --unpack-dir '{EXE_DIR}\run %%1' app
"$pack" -q --launcher "$launcher" -o cache-dir.exe --main main.dll --mode cache \
  --cache-dir '%LOCALAPPDATA%\Apps' app
"$pack" --list unpack-dir.exe >out.txt
"$pack" --list cache-dir.exe >>out.txt
for line in 'settings: unpack folder "{EXE_DIR}\run %%1" (--unpack-dir)' \
  'settings: cache folder "%LOCALAPPDATA%\Apps" (--cache-dir)'; do
  grep -q -F "$line" out.txt || { echo "FAIL: --list lacks $line" >&2; cat out.txt >&2; failures=$((failures + 1)); }
done
"$pack" --list good.exe | grep -q -E "(unpack|cache) folder" &&
  { echo "FAIL: --list names a folder template that was not given" >&2; failures=$((failures + 1)); }
"$pack" --verify unpack-dir.exe >/dev/null
"$pack" --verify cache-dir.exe >/dev/null
# A template the launcher would refuse, written into the record by hand.
python3 - unpack-dir.exe bad-template.exe <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
# The whole stored text: the launcher's own code holds "{EXE_DIR}" too.
at = data.find("{EXE_DIR}\\run %%1".encode("utf-16-le"))
data[at:at + 18] = "{EXE_DIX}".encode("utf-16-le")
open(sys.argv[2], "wb").write(data)
PY
expect 1 "settings: the folder template of --unpack-dir \"\{EXE_DIX\}.run %%1\" has a '\{' at offset 0" \
  --verify bad-template.exe
# The manifest and the stored variables and folder: listed, sound, and the
# same bytes each time; without them the launcher's manifest and the caller's
# folder.
"$pack" --list good.exe >out.txt
for line in 'manifest: elevation invoker (asInvoker), dpi unaware' 'settings: working folder caller (--cwd)'; do
  grep -q -F "$line" out.txt || { echo "FAIL: --list of good.exe lacks $line" >&2; cat out.txt >&2; failures=$((failures + 1)); }
done
run_options=(--elevation admin --dpi per-monitor --cwd app --env 'A={APP_DIR}\x' --env 'GONE=' --env 'B={EXE_DIR};{{')
"$pack" -q --launcher "$launcher" -o run.exe --main main.dll "${run_options[@]}" app
"$pack" -q --launcher "$launcher" -o run-again.exe --main main.dll "${run_options[@]}" app
cmp run.exe run-again.exe || { echo "FAIL: the run options gave other bytes the second time" >&2; failures=$((failures + 1)); }
"$pack" --list run.exe >out.txt
for line in 'manifest: elevation admin (requireAdministrator), dpi per-monitor' \
  'settings: working folder app (--cwd)' 'stored variable 1: "A={APP_DIR}\x"' 'stored variable 2: "GONE="' \
  'stored variable 3: "B={EXE_DIR};{{"'; do
  grep -q -F "$line" out.txt || { echo "FAIL: --list of run.exe lacks $line" >&2; cat out.txt >&2; failures=$((failures + 1)); }
done
"$pack" --verify run.exe >/dev/null || { echo "FAIL: --verify of run.exe" >&2; failures=$((failures + 1)); }
"$pack" -q --extract extracted good.exe
cmp extracted/lib/data.txt app/lib/data.txt
printf 'mine' >extracted/lib/data.txt
expect 2 "not an empty folder" --extract extracted good.exe
# The refused extraction touched nothing of what was there.
if [[ $(cat extracted/lib/data.txt) != mine || $(find extracted -type f | wc -l) != 2 ]]; then
  echo "FAIL: a refused --extract changed the folder it was given" >&2
  failures=$((failures + 1))
fi
python3 - good.exe damaged.exe <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 3] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
expect 1 "is damaged" --verify damaged.exe

# Progress: only when standard error is a terminal and packing takes more
# than a second; a folder of compressible data at a slow level takes longer.
mkdir -p big
cp app/main.dll big/
python3 -c "
import random
random.seed(7)
words = [''.join(random.choice('abcdefghij') for _ in range(6)) for _ in range(5000)]
with open('big/data.txt', 'w') as f:
    for i in range(300000):
        f.write(random.choice(words) + (' ' if i % 12 else '\n'))
"
python3 "$console_run" --expect "of 2 files" --expect "MB/s" -- \
  "$pack" --launcher "$launcher" --level 19 -o big.exe --main main.dll big >progress.txt ||
  { cat progress.txt >&2; failures=$((failures + 1)); }

if ((failures > 0)); then
  echo "kaprix_pack_cli: $failures failures" >&2
  exit 1
fi
echo "kaprix_pack_cli: all cases as expected"
