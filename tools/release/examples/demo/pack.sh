#!/bin/sh
# Packs app/ into demo.exe with this kit's packer (or the one KAPRIX_PACK names).
set -e
here=$(cd "$(dirname "$0")" && pwd)
PACK=${KAPRIX_PACK:-$here/../../bin/kaprix-pack}
cd "$here"
"$PACK" -o demo.exe --main demo_app.dll app
