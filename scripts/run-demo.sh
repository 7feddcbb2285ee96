#!/usr/bin/env bash
# Installs what is missing, builds the native preset and runs the demo session;
# its arguments go to logcore demo (--serve: then the folder in the viewer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/logcore demo "$@"
