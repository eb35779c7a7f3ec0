#!/usr/bin/env bash
# The whole test suite: the normal build and the address/undefined-behaviour sanitizer
# build, each under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$jobs"
done
bash scripts/test-windows.sh  # the Windows build under Wine, when the toolchain can be installed
