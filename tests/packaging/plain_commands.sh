#!/usr/bin/env bash
# Packages the demo application with the plain commands that README.md
# shows (section "Packaging your application"), exactly as written there:
# the shell block after the marker line is taken from README.md and run in
# a fresh folder, with only KAPRIX, KIT and PACK pointed at this build. The
# launcher it makes must carry the names, version, icon and payload named
# in the launcher_info.h the block wrote, and run the demo under Wine.
#
# usage: plain_commands.sh README KIT PACK APP_DLL PLUGIN_DLL FILES_DIR ICON RUNNER
set -euo pipefail

if (($# != 8)); then
  echo "usage: $0 README KIT PACK APP_DLL PLUGIN_DLL FILES_DIR ICON RUNNER" >&2
  exit 2
fi
readme=$1 kit=$2 pack=$3 app_dll=$4 plugin_dll=$5 files_dir=$6 icon=$7 runner=$8
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The first ```sh block after the marker, without the lines that say where
# this project lives (they name the user's checkout, not this build).
marker='<!-- The commands below are run as written by tests/packaging/plain_commands.sh. -->'
block=$(awk -v marker="$marker" '
  $0 == marker { armed = 1; next }
  armed && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$readme")
if [[ -z $block ]]; then
  echo "plain_commands: no command block after the marker in $readme" >&2
  exit 1
fi
commands=$(grep -v -E '^(KAPRIX|KIT|PACK)=' <<<"$block")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The application folder the README speaks of: myapp/ with app.dll and all
# else the application needs, and an icon beside it.
mkdir -p "$work/myapp/plugins"
cp "$app_dll" "$work/myapp/app.dll"
cp "$plugin_dll" "$work/myapp/plugins/greeting.dll"
cp -R "$files_dir/." "$work/myapp/"
cp "$icon" "$work/app.ico"

echo "plain_commands: running in $work:"
echo "$commands"
(cd "$work" && KIT=$kit PACK=$pack bash -euo pipefail -c "$commands")

# What the block asked for, read back from the header it wrote.
define() {
  sed -n -E "s/^#define $1 \"?([^\"]*)\"?\$/\\1/p" "$work/launcher_info.h"
}
exe=$(ls "$work"/*.exe)
python3 "$here/../../cmake/check_launcher_pe.py" --exe "$exe" --payload "$work/$(define KAPRIX_PAYLOAD)" \
  --icon "$work/$(define KAPRIX_ICON)" --manifest "$kit/launcher.manifest" \
  --company "$(define KAPRIX_COMPANY_NAME)" --product "$(define KAPRIX_PRODUCT_NAME)" \
  --version "$(define KAPRIX_PRODUCT_VERSION)"
python3 "$here/check_icon.py" --exe "$exe" --icon "$work/$(define KAPRIX_ICON)"
python3 "$here/run_packaged.py" --runner "$runner" --exe "$exe" \
  --expect-file app.dll --expect-file 'plugins\greeting.dll' --expect-file README.txt \
  --expect-file 'data\settings.ini'
echo "plain_commands: the README's commands made a working launcher"
