#!/bin/bash
# Runs the Mounted fault cases with the drives they need:
#   T:  a 2 MiB tmpfs, TEMP=T:\temp     (a payload larger than the drive)
#   U:  a tmpfs mounted read-only, TEMP=U:\temp
#   a folder without write permission, when the permission holds for this user
# Each drive is a symlink in the prefix's dosdevices folder; the links and mounts
# are removed again on every way out.
#
#   run_mount_faults.sh WINE TEST_EXE WORK_DIR
# Exit 77 (skipped) when mounting is not permitted here.
set -uo pipefail
wine=$1 tests=$2 work=$3
: "${WINEPREFIX:?WINEPREFIX must name the prefix of the build tree}"

rm -rf "$work"
mkdir -p "$work/full" "$work/readonly" "$work/folder/locked"
dosdevices=$WINEPREFIX/dosdevices
mounted=()
links=()

cleanup() {
  for link in "${links[@]}"; do rm -f "$link"; done
  for dir in "${mounted[@]}"; do umount "$dir" 2>/dev/null || umount -l "$dir"; done
  chmod 755 "$work/folder/locked" 2>/dev/null
}
trap cleanup EXIT

skip() {
  echo "SKIPPED: $*"
  exit 77
}

for letter in t u; do
  if [ -e "$dosdevices/$letter:" ] || [ -L "$dosdevices/$letter:" ]; then
    skip "drive $letter: is already in use in $WINEPREFIX"
  fi
done

if ! mount -t tmpfs -o size=2m tmpfs "$work/full" 2>"$work/mount.err"; then
  skip "cannot mount a tmpfs here ($(cat "$work/mount.err")); the full-disk and read-only drive cases need it"
fi
mounted+=("$work/full")
mkdir "$work/full/temp"

if ! mount -t tmpfs -o size=1m tmpfs "$work/readonly" 2>"$work/mount.err"; then
  skip "cannot mount a second tmpfs ($(cat "$work/mount.err"))"
fi
mounted+=("$work/readonly")
mkdir "$work/readonly/temp"
mount -o remount,ro "$work/readonly" || skip "cannot remount the tmpfs read-only"

ln -s "$work/full" "$dosdevices/t:" && links+=("$dosdevices/t:")
ln -s "$work/readonly" "$dosdevices/u:" && links+=("$dosdevices/u:")
export KAPRIX_FAULT_FULL_TEMP='T:\temp'
export KAPRIX_FAULT_READONLY_TEMP='U:\temp'

# Unix permissions stop ordinary users; root passes them (and so would the
# launcher run as root), so the folder case runs only where they hold.
chmod 555 "$work/folder/locked"
if touch "$work/folder/locked/probe" 2>/dev/null; then
  rm -f "$work/folder/locked/probe"
  echo "NOTE: ReadOnlyFolder skipped: user $(id -un) can write into a folder of mode 555 (permissions are bypassed)"
else
  # Wine shows the Linux root as drive Z:.
  export KAPRIX_FAULT_READONLY_FOLDER="Z:$(echo "$work/folder/locked" | tr / '\\')"
fi

"$wine" "$tests" --gtest_filter='Mounted.*' > "$work/test.log" 2>&1
status=$?
cat "$work/test.log"
exit $status
