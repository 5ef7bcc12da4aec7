#!/usr/bin/env bash
# Packages the demo application with the one command that README.md shows
# (section "Packaging your application") and signs it with the commands shown
# there, exactly as written: each shell block after its marker line is taken
# from README.md and run in a fresh folder, with only PACK pointed at this
# build and a self-made test certificate in place of the user's. Then:
#   - every resource of the result is as the command asked,
#   - the signature verifies, and kaprix-pack --verify still finds it sound,
#   - the signed executable runs the demo under Wine,
#   - one changed payload byte makes the signature fail to verify.
#
# usage: one_command.sh README PACK APP_DLL PLUGIN_DLL FILES_DIR ICON RUNNER MANIFEST
set -euo pipefail

if (($# != 8)); then
  echo "usage: $0 README PACK APP_DLL PLUGIN_DLL FILES_DIR ICON RUNNER MANIFEST" >&2
  exit 2
fi
readme=$1 pack=$2 app_dll=$3 plugin_dll=$4 files_dir=$5 icon=$6 runner=$7 manifest=$8
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The first ```sh block after the given marker.
block_after() {
  awk -v marker="$1" '
    $0 == marker { armed = 1; next }
    armed && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme"
}
pack_block=$(block_after '<!-- The commands below are run as written by tests/packaging/one_command.sh. -->')
sign_block=$(block_after '<!-- The signing commands below are run as written by tests/packaging/one_command.sh. -->')
if [[ -z $pack_block || -z $sign_block ]]; then
  echo "one_command: the packing or the signing block is missing after its marker in $readme" >&2
  exit 1
fi
# The lines that say where this project lives name the user's checkout.
pack_commands=$(grep -v -E '^(KAPRIX|PACK)=' <<<"$pack_block")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The application folder the README speaks of: myapp/ with app.dll and all
# else the application needs, and an icon beside it.
mkdir -p "$work/myapp/plugins"
cp "$app_dll" "$work/myapp/app.dll"
cp "$plugin_dll" "$work/myapp/plugins/greeting.dll"
cp -R "$files_dir/." "$work/myapp/"
cp "$icon" "$work/app.ico"
# The user's certificate: here a self-made one, as the README shows for a try.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/acme.key" -out "$work/acme.crt" \
  -days 2 -subj "/CN=Acme Tools test signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null

echo "one_command: running in $work:"
echo "$pack_commands"
(cd "$work" && PACK=$pack bash -euo pipefail -c "$pack_commands")
echo "$sign_block"
(cd "$work" && bash -euo pipefail -c "$sign_block")

# What the command asked for.
python3 "$here/../../cmake/check_launcher_pe.py" --exe "$work/hello.exe" --payload - --mode temp \
  --icon "$work/app.ico" --manifest "$manifest" \
  --company "Acme Tools" --product "Hello App" --version 2.1.0.0
python3 "$here/check_icon.py" --exe "$work/hello.exe" --icon "$work/app.ico"
# Signing appends the signature; everything the packer wrote stays sound.
"$pack" --verify "$work/hello-signed.exe"
python3 "$here/run_packaged.py" --runner "$runner" --exe "$work/hello-signed.exe" \
  --expect-file app.dll --expect-file 'plugins\greeting.dll' --expect-file README.txt \
  --expect-file 'data\settings.ini'

# One byte of the payload changed in the signed file: the signature no longer
# verifies (and neither does the packer's check).
offset=$("$pack" --list "$work/hello-signed.exe" | sed -n -E 's/^payload: .* at file offset ([0-9,]+), .*/\1/p' | tr -d ,)
python3 - "$work/hello-signed.exe" "$work/tampered.exe" "$((offset + 1000))" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[3])] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
if osslsigncode verify -CAfile "$work/acme.crt" -in "$work/tampered.exe" >"$work/tampered.log" 2>&1; then
  cat "$work/tampered.log"
  echo "one_command: a changed payload byte still verified" >&2
  exit 1
fi
if "$pack" --verify "$work/tampered.exe" 2>"$work/tampered-pack.log"; then
  echo "one_command: kaprix-pack --verify found no damage in the changed file" >&2
  exit 1
fi
grep -q "payload" "$work/tampered-pack.log"
echo "one_command: the README's command made a working executable, signed and verified;" \
  "a changed payload byte breaks the signature"
