#!/usr/bin/env bash
# The whole test suite: the normal build under ctest plus the packaging checks
# (scripts/test-package.sh), then the address/undefined-behaviour sanitizer build under
# ctest, which skips the benchmarks and the packaging, the fuzz targets and the Windows leg.
# Ends with what each part took.
set -euo pipefail
cd "$(dirname "$0")/.."

took=()
mark=$SECONDS
timed() {
  local name=$1
  shift
  "$@"
  took+=("$name $((SECONDS - mark)) s")
  mark=$SECONDS
}

timed "packages and format" bash -c 'bash scripts/install-deps.sh && bash scripts/check-format.sh'
# ccache keys on paths relative to the checkout, so a clone anywhere reuses the cache. With
# this sloppiness it also caches the builds with precompiled headers (the README's quick start
# in the packaging checks builds the main and tool presets), the header's hash standing for
# its defines, and takes the files of a clone made a moment ago.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Tests run two to a core: many of them spend their time waiting (for a time limit to run out,
# a server, a lock held on purpose) rather than computing. VESK_TEST_JOBS sets another number.
test_jobs=${VESK_TEST_JOBS:-$((2 * $(nproc)))}
if [[ ! $test_jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "VESK_TEST_JOBS=$test_jobs: a whole number of at least 1 is needed" >&2
  exit 2
fi
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  timed "$preset build" cmake --build --preset "$preset"
  timed "$preset tests" ctest --preset "$preset" -j"$test_jobs"
  if [[ $preset == default ]]; then
    echo "== default: install, consumers, Debian package"
    timed "packaging" bash scripts/test-package.sh build/default
  fi
done
timed "fuzz" bash scripts/test-fuzz.sh
# The Windows build under Wine, when the toolchain can be installed.
timed "windows leg" bash scripts/test-windows.sh
echo "test command: $SECONDS s on $(nproc) cores ($(IFS=,; echo "${took[*]}" | sed 's/,/, /g'))"
