#!/usr/bin/env bash
# A separate project packages an application through an installed kit:
#   1. cmake --install of the Windows build tree into a fresh folder, which
#      must hold the packers, both launchers and the CMake package, and no
#      sources or libraries,
#   2. the sample project (tests/packaging/sample_project) configured against
#      it with find_package(Kaprix) and no language enabled (so no compiler,
#      MinGW or other, is ever looked for), built, and its executables checked
#      and run.
#
# usage: sample_project.sh WIN_BUILD SAMPLE_SOURCE WORK APP_DLL PLUGIN_DLL FILES_DIR RUNNER MANIFEST TOOL_EXE
# (TOOL_EXE: a console program with its own version information)
set -euo pipefail

if (($# != 9)); then
  echo "usage: $0 WIN_BUILD SAMPLE_SOURCE WORK APP_DLL PLUGIN_DLL FILES_DIR RUNNER MANIFEST TOOL_EXE" >&2
  exit 2
fi
win_build=$1 sample=$2 work=$3 app_dll=$4 plugin_dll=$5 files_dir=$6 runner=$7 manifest=$8 tool_exe=$9
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rm -rf "$work"
mkdir -p "$work/app/files/plugins"

cmake --install "$win_build" --prefix "$work/kit" >"$work/install.log"
for file in bin/kaprix-pack bin/kaprix-pack.exe share/kaprix/launcher.exe \
  share/kaprix/launcher-console.exe lib/cmake/Kaprix/KaprixConfig.cmake \
  lib/cmake/Kaprix/KaprixConfigVersion.cmake lib/cmake/Kaprix/KaprixPackage.cmake; do
  [[ -f $work/kit/$file ]] || { echo "sample_project: the kit lacks $file" >&2; exit 1; }
done
# The kit holds no sources and no MinGW pieces.
if find "$work/kit" -name '*.cpp' -o -name '*.h' -o -name '*.a' | grep -q .; then
  echo "sample_project: the kit holds sources or libraries:" >&2
  find "$work/kit" -name '*.cpp' -o -name '*.h' -o -name '*.a' >&2
  exit 1
fi

# The application as its makers ship it: a prebuilt folder.
cp "$app_dll" "$work/app/app.dll"
cp "$plugin_dll" "$work/app/files/plugins/greeting.dll"
cp -R "$files_dir/." "$work/app/files/"
cp "$tool_exe" "$work/app/tool.exe"

# Nothing that compiles: no language enabled, and compilers named in the
# environment that would fail if anything ran them.
env CC=false CXX=false RC=false cmake -S "$sample" -B "$work/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/kit" -DAPP_DIR="$work/app" -DTOOL_EXE="$work/app/tool.exe" \
  >"$work/configure.log"
if grep -q -E "_COMPILER(_[A-Z]+)?:" "$work/build/CMakeCache.txt" ||
  grep -qi -e mingw -e "compiler identification" "$work/configure.log"; then
  echo "sample_project: the sample project looked for a compiler or MinGW" >&2
  exit 1
fi
env CC=false CXX=false RC=false cmake --build "$work/build"

python3 "$here/../../cmake/check_launcher_pe.py" --exe "$work/build/hello.exe" --payload - --mode temp \
  --manifest "$manifest" --company "Sample Co" --product "Sample Hello" --version 1.4.0.0
python3 "$here/../../cmake/check_launcher_pe.py" --exe "$work/build/hello_console.exe" --payload - \
  --mode temp --subsystem console --manifest "$manifest" \
  --company Tarvolin --product Orvantis --version 1.0.0.0
python3 "$here/../../cmake/check_launcher_pe.py" --exe "$work/build/tool.exe" --payload - --mode temp \
  --subsystem console --entry program "--stored-arg=--read={APP_DIR}\README.txt" \
  --manifest "$manifest" --company "Sample Tools Co" --product "Sample Tool" --version 5.4.3.2 \
  --file-version-text 5.04.3 --product-version-text 5.0 --description "Sample tool of the packaging tests" --copyright "(c) Sample Tools Co"
python3 "$here/run_packaged.py" --runner "$runner" --exe "$work/build/hello.exe" \
  --expect-file app.dll --expect-file 'plugins\greeting.dll' --expect-file README.txt
rm -rf "$work"
echo "sample_project: a project without a compiler packaged through find_package(Kaprix)"
