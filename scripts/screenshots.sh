#!/usr/bin/env bash
# Pictures of what the windowed launcher shows a person, for the README:
# the message box of a start that fails where nobody would read its line,
# the progress window of a long unpacking, and a splash image in its place.
# Runs the real launcher under Wine on a virtual X display (Xvfb), inside a
# Wine desktop of its own, and saves PNGs in docs/images. Not part of the
# tests: a person runs it after a change to these windows, looks at the
# pictures, and commits them.
#
# usage: scripts/screenshots.sh   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

pack=$root/build/host/bin/kaprix-pack
launcher=$root/build/win/kit/launcher.exe
runner=$root/build/win/bin/runner.exe
app_dll=$root/build/win/bin/apps/app_wait.dll
for file in "$pack" "$launcher" "$runner" "$app_dll"; do
  [[ -f $file ]] || { echo "screenshots.sh: $file is missing; run scripts/build.sh" >&2; exit 1; }
done

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xwininfo >/dev/null || missing+=(x11-utils)
[[ -x /usr/bin/convert ]] || missing+=(imagemagick)
fc-list 2>/dev/null | grep -qi dejavu || missing+=(fonts-dejavu-core)
if ((${#missing[@]})); then
  echo "screenshots.sh: installing ${missing[*]}" >&2
  sudo=""
  ((EUID == 0)) || sudo=sudo
  $sudo apt-get install -y "${missing[@]}" >/dev/null
fi
convert=/usr/bin/convert

work=$root/build/screenshots
out=$root/docs/images
rm -rf "$work/app" "$work"/*.exe
mkdir -p "$work/app/data" "$out"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# A display of its own, a number no other session uses.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "screenshots.sh: creating the Wine prefix" >&2
  wineboot -i >"$work/wineboot.log" 2>&1
fi

# The application: app_wait (which can load slowly and wait) and enough
# files that unpacking them takes a while.
cp "$app_dll" "$work/app/app_wait.dll"
python3 - "$work/app/data" <<'PY'
import os, sys
for i in range(6000):
    folder = os.path.join(sys.argv[1], "part%02d" % (i % 40))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%04d.dat" % i), "wb") as f:
        f.write(os.urandom(2048))
PY
"$convert" -size 480x270 gradient:'#1d4e89-#36a3c9' -fill white -font DejaVu-Sans-Bold \
  -pointsize 40 -gravity center -annotate +0-20 'Hello App' -font DejaVu-Sans -pointsize 18 \
  -annotate +0+36 'starting...' "$work/splash.png"

common=(--launcher "$launcher" --main app_wait.dll --company "Acme Tools" --product "Hello App"
  --version 2.1.0.0 --quiet)
"$pack" "${common[@]}" -o "$work/hello.exe" "$work/app"
"$pack" "${common[@]}" -o "$work/splash.exe" --splash "$work/splash.png" "$work/app"
# A damaged download: one byte of the payload flipped.
python3 - "$work/hello.exe" "$work/damaged.exe" "$("$pack" --list "$work/hello.exe" | sed -n 's/^payload: .* at file offset \([0-9,]*\), \([0-9,]*\) bytes$/\1 \2/p')" <<'PY'
import sys
offset, size = (int(x.replace(",", "")) for x in sys.argv[3].split())
data = bytearray(open(sys.argv[1], "rb").read())
data[offset + size // 2] ^= 0x55
open(sys.argv[2], "wb").write(data)
PY

winpath() { echo "Z:${1//\//\\}"; }

# Waits until the launcher's trace (in TRACE_FILE) says WHAT, then saves the
# area CROP of the display as PNG. The windows are inside the Wine desktop,
# not windows of the display of their own, so the trace says when they are up.
shoot() {
  local what=$1 png=$2 crop=$3
  for _ in $(seq 1200); do
    if grep -q "$what" "$work/trace.txt" 2>/dev/null; then
      sleep 0.8  # drawn
      "$convert" x:root -crop "$crop" +repage "$png"
      echo "screenshots.sh: saved ${png#"$root/"}"
      return 0
    fi
    sleep 0.05
  done
  echo "screenshots.sh: the trace never said \"$what\"" >&2
  return 1
}

# Each start runs inside a Wine desktop of the screen's size, so that Wine
# draws the frames itself (Xvfb has no window manager).
desktop() {
  rm -f "$work/trace.txt"
  wine explorer "/desktop=shots,1024x640" "$runner" \
    --env "KAPRIX_ONEFILE_TRACE=$(winpath "$work/trace.txt")" "$@" >>"$work/wine.log" 2>&1
}

# The box: started with no standard handles, as from Explorer.
desktop --no-std-handles --timeout 30000 -- "$(winpath "$work/damaged.exe")" &
started=$!
shoot "box: shown" "$out/error-box.png" 560x200+232+220 || true
wineserver -k >/dev/null 2>&1 || true
wait "$started" || true

# The progress window, and the splash image: the application's main library
# takes three seconds to load, so both stay up long enough.
for name in hello splash; do
  exe=$(winpath "$work/$name.exe")
  desktop --timeout 60000 -- "$exe" "\"$exe\" --load-ms=3000" &
  started=$!
  if [[ $name == hello ]]; then
    shoot "progress: shown" "$out/progress-window.png" 440x160+292+240 || true
  else
    shoot "progress: shown" "$out/splash.png" 520x310+252+165 || true
  fi
  wineserver -k >/dev/null 2>&1 || true
  wait "$started" || true
done
