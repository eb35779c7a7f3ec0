#!/usr/bin/env bash
# The main job: install what is missing, build, run the vesk tool and sync_noop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
./build/default/vesk --version
# Its summary (passed, skipped, failed) ends the output; its status is the job's status.
./build/default/sync_noop
