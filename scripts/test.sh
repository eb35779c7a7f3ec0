#!/usr/bin/env bash
# The whole test suite: the normal build under ctest plus the packaging checks
# (scripts/test-package.sh), then the address/undefined-behaviour sanitizer build under
# ctest, which skips the benchmarks and the packaging.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
# ccache keys on paths relative to the checkout, so a clone anywhere reuses the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
jobs=$(nproc)
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j"$jobs"
  if [[ $preset == default ]]; then
    echo "== default: install, consumers, Debian package"
    bash scripts/test-package.sh build/default
  fi
done
bash scripts/test-fuzz.sh
bash scripts/test-windows.sh  # the Windows build under Wine, when the toolchain can be installed
