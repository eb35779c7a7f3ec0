#!/usr/bin/env bash
# The main job: install what is missing, build the tool and sync_noop (and only what they
# need: no unit tests, benchmarks or man page), run `vesk --version` and sync_noop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh main
cmake --preset default >/dev/null
cmake --build --preset default --target vesk sync_noop
./build/default/vesk --version
# Its summary (passed, skipped, failed) ends the output; its status is the job's status.
./build/default/sync_noop
