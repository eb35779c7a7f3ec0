#!/usr/bin/env bash
# The main job: install what is missing, build the tool and sync_noop (and only what they
# need: no unit tests, benchmarks or man page; optimised, without debug info, the large
# third-party headers precompiled), run `vesk --version` and sync_noop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh main
cmake --preset main >/dev/null
cmake --build --preset main
./build/main/vesk --version
# Its summary (passed, skipped, failed) comes last but for where the tool is; its status is
# the job's status.
status=0
./build/main/sync_noop || status=$?
echo "vesk is built at $PWD/build/main/vesk; to put it on PATH with its man page and bash" \
  "completion: bash scripts/install-tool.sh (into /usr/local; PREFIX=DIR for another place)"
exit "$status"
