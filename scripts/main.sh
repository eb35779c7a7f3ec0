#!/usr/bin/env bash
# The main job: install what is missing, build, run the vesk tool and sync_noop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
./build/default/vesk --version
if [[ -x build/default/sync_noop ]]; then
  ./build/default/sync_noop
fi
