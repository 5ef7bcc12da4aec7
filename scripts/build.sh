#!/usr/bin/env bash
# Configures and builds both trees: host first, because the Windows tree
# runs host tools (make-icon, pack-payload) from build/host/bin.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --preset host
cmake --build --preset host
cmake --preset windows -DKAPRIX_HOST_TOOLS_DIR="$PWD/build/host/bin"
cmake --build --preset windows
