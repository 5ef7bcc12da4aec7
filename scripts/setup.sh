#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and nothing when
# all of it is already there (so every build/test run can call it cheaply).
# Works as root on a fresh machine; uses sudo only when not root.
set -euo pipefail

# Each line: a check (command name, or an absolute path / glob that must
# exist) and the Debian package that provides it.
requirements=(
  "gcc gcc"
  "g++ g++"
  "make make"
  "cmake cmake"
  "ninja ninja-build"
  "pkg-config pkg-config"
  "python3 python3"
  # The release tests: a fresh virtual environment for the wheel, readelf for
  # the static packer, unshare to hide the checkout from the installs.
  "/usr/lib/python3.*/ensurepip python3-venv"
  "readelf binutils"
  "unshare util-linux"
  "x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix"
  "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
  "x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64"
  "wine wine"
  "/usr/lib/wine/wine64 wine64"
  "/usr/src/googletest/googletest/src/gtest-all.cc googletest"
  "/usr/include/zstd.h libzstd-dev"
  "zstd zstd"
  "npm npm"
  "clang clang"
  "clang-format clang-format"
  # The signing test: a self-made certificate, an Authenticode signature.
  "openssl openssl"
  "osslsigncode osslsigncode"
  # -fsanitize=fuzzer needs the compiler-rt fuzzer runtime.
  "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a libclang-rt-14-dev"
)

present() {
  local check=$1
  if [[ $check == /* ]]; then
    compgen -G "$check" >/dev/null
  else
    command -v "$check" >/dev/null 2>&1
  fi
}

missing=()
for line in "${requirements[@]}"; do
  read -r check package <<<"$line"
  if ! present "$check"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all build and test prerequisites are present"
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: missing ${missing[*]} and not root (no sudo either)" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y "${missing[@]}"

still=()
for line in "${requirements[@]}"; do
  read -r check package <<<"$line"
  present "$check" || still+=("$check ($package)")
done
if ((${#still[@]} > 0)); then
  echo "setup: still missing after install: ${still[*]}" >&2
  exit 1
fi
echo "setup: done"
