#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the sources in src/, tests/ and bench/ that
# the default build compiles, with its compile_commands.json; fails on any warning. Arguments,
# when given, are the files to check instead of all of them.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null  # writes build/default/compile_commands.json
if (($# > 0)); then
  files=("$@")
else
  # Only the sources this platform compiles are in the compile commands (no *_windows.cpp,
  # no benchmark without Google Benchmark, no fuzz target outside the fuzz preset).
  mapfile -t files < <(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' |
    grep -xFf <(sed -n "s|^ *\"file\": \"$PWD/\(.*\)\",\{0,1\}\$|\1|p" \
      build/default/compile_commands.json))
fi
jobs=${VESK_TIDY_JOBS:-$(nproc)}
# xargs fails (123) when any file has a warning.
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -p build/default --quiet --warnings-as-errors='*'
