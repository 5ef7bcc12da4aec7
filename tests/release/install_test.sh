#!/usr/bin/env bash
# The release installed as its users install it, from the artifacts alone: a
# copy of the release folder in a scratch home, with the checkout (and so every
# build tree in it) hidden behind an empty folder in a mount namespace of its
# own, no network used, nothing of the machine's Python or npm setup.
#
#   1. the Linux archive, unpacked into a folder with a blank in its path: its
#      packer packs the example with the example's own pack.sh, the executable
#      runs under Wine; a separate CMake project (the example's) finds the kit
#      with find_package(Kaprix) and packs the same bytes;
#   2. the Linux wheel in a fresh virtual environment (pip --no-index): the
#      kaprix-pack command, python -m kaprix and the Python API;
#   3. the npm packages in a fresh folder (npm install --offline of the
#      tarballs): npx kaprix-pack and the API; and what a user sees when the
#      platform package is missing;
#   4. the Windows zip: its kaprix-pack.exe under Wine packs the same bytes as
#      the Linux packer.
# The Windows wheel and npm package are checked by check_artifacts.py.
#
# usage: install_test.sh DIST
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 DIST" >&2
  exit 2
fi

if [[ -z ${KAPRIX_HIDDEN_CHECKOUT:-} ]]; then
  dist=$(cd "$1" && pwd)
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  checkout=$(cd "$here/../.." && pwd)
  scratch=$(mktemp -d /tmp/kaprix-install-test.XXXXXX)
  mkdir "$scratch/dist" "$scratch/tools" "$scratch/home"
  cp "$dist"/* "$scratch/dist/"
  cp "$here/install_test.sh" "$here/check_artifacts.py" "$checkout/cmake/KaprixWineServer.cmake" \
    "$scratch/tools/"
  status=0
  if unshare -m --propagation private true 2>/dev/null; then
    unshare -m --propagation private env KAPRIX_HIDDEN_CHECKOUT="$checkout" bash -c \
      'mount -t tmpfs -o size=64k,mode=0755 kaprix-hidden "$1" && exec bash "$2/tools/install_test.sh" "$2/dist"' \
      _ "$checkout" "$scratch" || status=$?
  else
    echo "install_test: cannot hide the checkout (unshare -m needs root); testing beside it" >&2
    KAPRIX_HIDDEN_CHECKOUT=- bash "$scratch/tools/install_test.sh" "$scratch/dist" || status=$?
  fi
  if ((status == 0)); then
    rm -rf "$scratch"
  else
    echo "install_test: FAILED; the scratch home is kept in $scratch" >&2
  fi
  exit $status
fi

# From here on: inside the scratch home.
dist=$(cd "$1" && pwd)
scratch=$(dirname "$dist")
tools=$scratch/tools
if [[ $KAPRIX_HIDDEN_CHECKOUT != - && -e $KAPRIX_HIDDEN_CHECKOUT/README.md ]]; then
  echo "install_test: the checkout is still visible" >&2
  exit 1
fi
export HOME=$scratch/home
cd "$HOME"
unset PYTHONPATH PYTHONHOME VIRTUAL_ENV NODE_PATH NODE_OPTIONS CMAKE_PREFIX_PATH Kaprix_DIR KAPRIX_PACK
export npm_config_cache=$HOME/.npm npm_config_offline=true npm_config_audit=false \
  npm_config_fund=false npm_config_update_notifier=false
failures=0
fail() {
  echo "install_test: FAIL: $*" >&2
  failures=$((failures + 1))
}

name=$(cd "$dist" && ls kaprix-*-linux-x86_64.tar.gz)
version=${name#kaprix-}
version=${version%-linux-x86_64.tar.gz}
echo "install_test: release $version"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
python3 "$tools/check_artifacts.py" "$dist" || fail "the artifacts' own checks"

export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cmake -DACTION=start -DWINEPREFIX="$WINEPREFIX" -P "$tools/KaprixWineServer.cmake" >/dev/null
trap 'cmake -DACTION=stop -DWINEPREFIX="$WINEPREFIX" -P "$tools/KaprixWineServer.cmake" >/dev/null' EXIT

# run_demo EXE LABEL: the packed example under Wine, with what it must print.
run_demo() {
  local exe=$1 label=$2 code=0
  wine "$exe" "hello world" --exit=7 >"$HOME/$label.out" 2>"$HOME/$label.err" </dev/null || code=$?
  if ((code != 7)); then
    fail "$label: exit code $code (low 8 bits), wanted 7; it printed $(wc -c <"$HOME/$label.out") bytes, on stderr: $(head -c 2000 "$HOME/$label.err")"
    return
  fi
  local line
  for line in "arguments: 3" "  argv[1]: hello world" "  argv[2]: --exit=7" "  plugins\\greeting.dll (" \
    "plug-in plugins\\greeting.dll says: Hello, hello world! Greetings from the plug-in."; do
    grep -qF -- "$line" "$HOME/$label.out" || fail "$label: no line '$line' in what it printed"
  done
}

# in_dir DIR COMMAND...: the command run in DIR, for npx.
in_dir() {
  local dir=$1
  shift
  (cd "$dir" && exec "$@")
}

# expect_exit CODE PATTERN LABEL COMMAND...: a refusal passed through a wrapper.
expect_exit() {
  local want=$1 pattern=$2 label=$3 code=0
  shift 3
  "$@" >"$HOME/out.txt" 2>"$HOME/err.txt" || code=$?
  ((code == want)) || fail "$label: exit code $code, wanted $want"
  grep -qE -- "$pattern" "$HOME/err.txt" || fail "$label: stderr lacks /$pattern/: $(cat "$HOME/err.txt")"
}

# 1. The Linux archive.
kit_parent="$HOME/kit dir"
mkdir "$kit_parent"
tar -xzf "$dist/$name" -C "$kit_parent"
kit="$kit_parent/kaprix-$version-linux-x86_64"
[[ $("$kit/bin/kaprix-pack" --packer-version) == "kaprix-pack $version" ]] || fail "archive: --packer-version"
"$kit/bin/kaprix-pack" --help | head -n 1 | grep -qF "kaprix-pack $version" || fail "archive: --help names no version"
"$kit/examples/demo/pack.sh" >"$HOME/pack.log" 2>&1 || fail "archive: examples/demo/pack.sh: $(cat "$HOME/pack.log")"
reference=$kit/examples/demo/demo.exe
run_demo "$reference" archive
env CC=false CXX=false cmake -S "$kit/examples/demo" -B "$HOME/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$kit" >"$HOME/cmake.log" 2>&1 &&
  cmake --build "$HOME/cmake-build" >>"$HOME/cmake.log" 2>&1 || fail "archive: the CMake project: $(tail "$HOME/cmake.log")"
cmp -s "$reference" "$HOME/cmake-build/demo.exe" || fail "archive: find_package(Kaprix) packed other bytes than pack.sh"

# 2. The Linux wheel, timed from the virtual environment's creation to the
# first executable packed.
wheel=$(ls "$dist"/kaprix-"$version"-py3-none-manylinux*.whl)
start=$(date +%s.%N)
python3 -m venv "$HOME/venv"
"$HOME/venv/bin/pip" install --no-index --no-cache-dir --disable-pip-version-check -q "$wheel"
cp -R "$kit/examples/demo/app" "$HOME/app"
"$HOME/venv/bin/kaprix-pack" -o "$HOME/wheel.exe" --main demo_app.dll "$HOME/app" >/dev/null ||
  fail "wheel: kaprix-pack did not pack"
seconds=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$start" "$(date +%s.%N)")
echo "install_test: wheel: fresh virtual environment, install and first pack in $seconds s"
cmp -s "$reference" "$HOME/wheel.exe" || fail "wheel: kaprix-pack packed other bytes than the archive's"
[[ $("$HOME/venv/bin/python" -m kaprix --packer-version) == "kaprix-pack $version" ]] || fail "wheel: python -m kaprix"
expect_exit 2 '^kaprix-pack: unknown option "--nonsense"' "wheel: a refusal" "$HOME/venv/bin/kaprix-pack" --nonsense
cp "$HOME/wheel.exe" "$HOME/damaged.exe"
printf '\xff' | dd of="$HOME/damaged.exe" bs=1 seek=$(($(stat -c %s "$HOME/damaged.exe") - 2000)) conv=notrunc 2>/dev/null
expect_exit 1 "is damaged" "wheel: --verify of a damaged file" "$HOME/venv/bin/kaprix-pack" --verify "$HOME/damaged.exe"
"$HOME/venv/bin/python" - "$HOME/app" "$HOME/api.exe" "$version" <<'EOF' || fail "wheel: the Python API"
import sys, kaprix
app, out, version = sys.argv[1:]
assert kaprix.__version__ == version, kaprix.__version__
assert (kaprix.kit_dir() / "lib/cmake/Kaprix/KaprixConfig.cmake").is_file()
kaprix.pack(["-o", out, "--main", "demo_app.dll", app, "--quiet"])
try:
    kaprix.pack(["--main", "missing.dll", "-o", out + "2", app], capture_output=True, text=True)
except kaprix.PackError as error:
    assert error.returncode == 2 and "missing.dll" in str(error), str(error)
else:
    raise AssertionError("a refused pack raised nothing")
EOF
cmp -s "$reference" "$HOME/api.exe" || fail "wheel: kaprix.pack packed other bytes"

# 3. The npm packages: only the one of this system is installed.
mkdir "$HOME/npm-project"
(cd "$HOME/npm-project" && npm install -s "$dist/kaprix-$version.tgz" "$dist/kaprix-linux-x64-$version.tgz") \
  >"$HOME/npm.log" 2>&1 || fail "npm install: $(tail "$HOME/npm.log")"
[[ -d $HOME/npm-project/node_modules/@kaprix/linux-x64 && ! -e $HOME/npm-project/node_modules/@kaprix/win32-x64 ]] ||
  fail "npm: not just the Linux platform package installed: $(ls "$HOME/npm-project/node_modules/@kaprix" 2>&1)"
(cd "$HOME/npm-project" && npx kaprix-pack -o "$HOME/npm.exe" --main demo_app.dll "$HOME/app" >/dev/null) ||
  fail "npm: npx kaprix-pack did not pack"
cmp -s "$reference" "$HOME/npm.exe" || fail "npm: npx kaprix-pack packed other bytes than the archive's"
expect_exit 2 '^kaprix-pack: unknown option "--nonsense"' "npm: a refusal" \
  in_dir "$HOME/npm-project" npx kaprix-pack --nonsense
(cd "$HOME/npm-project" && node -e '
const kaprix = require("kaprix");
if (kaprix.version !== process.argv[1]) throw new Error(kaprix.version);
const r = kaprix.pack(["--packer-version"], { stdio: "pipe", encoding: "utf8" });
if (r.status !== 0 || r.stdout !== `kaprix-pack ${process.argv[1]}\n`) throw new Error(JSON.stringify(r.stdout));
' "$version") || fail "npm: the API"
mkdir "$HOME/npm-without-platform"
(cd "$HOME/npm-without-platform" && npm install -s --omit=optional "$dist/kaprix-$version.tgz") >"$HOME/npm2.log" 2>&1 ||
  fail "npm install --omit=optional: $(tail "$HOME/npm2.log")"
expect_exit 2 "^kaprix-pack: the package @kaprix/linux-x64, which holds kaprix-pack for this system, is not installed" \
  "npm: no platform package" in_dir "$HOME/npm-without-platform" npx kaprix-pack --help

# 4. The Windows zip, under Wine.
python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" \
  "$dist/kaprix-$version-windows-x64.zip" "$HOME/win kit"
win_kit="$HOME/win kit/kaprix-$version-windows-x64"
[[ $(wine "$win_kit/bin/kaprix-pack.exe" --packer-version </dev/null | tr -d '\r') == "kaprix-pack $version" ]] ||
  fail "zip: kaprix-pack.exe --packer-version"
(cd "$HOME" && wine "$win_kit/bin/kaprix-pack.exe" -o windows.exe --main demo_app.dll app </dev/null >/dev/null) ||
  fail "zip: kaprix-pack.exe did not pack"
cmp -s "$reference" "$HOME/windows.exe" || fail "zip: kaprix-pack.exe packed other bytes than the Linux packer"

if ((failures)); then
  echo "install_test: $failures failure(s)" >&2
  exit 1
fi
echo "install_test: the archive, the wheel, the npm packages and the zip install and pack alike"
