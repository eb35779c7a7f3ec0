#!/usr/bin/env bash
# The Windows leg: cross-builds the library, vesk.exe, sync_noop.exe and the unit tests with
# MinGW-w64 and runs them under Wine. Installs the toolchain from Debian when it is missing
# (root only; otherwise the leg is skipped with a message). The tests that cannot run under
# Wine are listed in scripts/windows-not-run.txt with the reason.
#   VESK_WINDOWS_GIT    how much runs against a git for Windows built from Debian's git source
#                       (scripts/windows-git/build.sh, cached outside the checkout):
#                       "quick" (the default) runs every test that starts git but the long ones
#                       of scripts/windows-git-long.txt, and sync_noop.exe's git scenario, which
#                       must not skip; 1 runs the long ones too, about a quarter of an hour
#                       more under Wine; 0 runs no test that starts git and builds no git.
#   VESK_WINE_SHARDS    unit-test shards run side by side under Wine (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$SECONDS

packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 wine libz-mingw-w64-dev dpkg-dev)
mapfile -t missing < <(bash scripts/missing-packages.sh "${packages[@]}")
if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "windows leg skipped: missing packages ${missing[*]} (run as root to install them)" >&2
    exit 0
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=${VESK_JOBS:-2}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
staging=$root/build/windows-staging
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# GoogleTest for Windows, from Debian's sources; the header-only packages are copied with
# their CMake package files, so nothing from /usr/include reaches a Windows compile.
if [[ ! -f $staging/lib/libgtest.a ]]; then
  echo "== GoogleTest for Windows"
  cmake -S /usr/src/googletest -B build/windows-googletest -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_GMOCK=OFF \
    -DINSTALL_GTEST=ON "${launcher[@]}" >/dev/null
  cmake --build build/windows-googletest -j"$jobs" >/dev/null
  cmake --install build/windows-googletest >/dev/null
fi
mkdir -p "$staging/include" "$staging/share/cmake"
# Timestamps kept, so that a copy made again rebuilds nothing.
cp -a /usr/include/nlohmann /usr/include/CLI "$staging/include/"
cp -a /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$staging/share/cmake/"

with_git=${VESK_WINDOWS_GIT:-quick}
case $with_git in
  0 | 1 | quick) ;;
  *)
    echo "VESK_WINDOWS_GIT must be 0, 1 or quick, not '$with_git'" >&2
    exit 2
    ;;
esac
windows_git=
if [[ $with_git != 0 ]]; then
  echo "== git for Windows"
  git_start=$SECONDS
  windows_git=$(scripts/windows-git/build.sh)
  echo "$windows_git ($((SECONDS - git_start)) s)"
fi

echo "== windows build"
cmake --preset windows >/dev/null
nice -n 5 cmake --build --preset windows -j"$jobs" --target vesk vesk_unit_tests vesk_test_child sync_noop

# One Wine server for the whole run: each program then starts in a fraction of a second.
export WINEPREFIX=$root/build/wine-prefix
export WINEDEBUG=-all
# git's bin on the Windows search path: the tests and vesk find git.exe there, and git finds
# its dashed programs (git-upload-pack, git-receive-pack) for local remotes.
[[ -n $windows_git ]] && export WINEPATH="Z:${windows_git//\//\\}\\bin"
# A process start under Wine costs a few hundred milliseconds, and one git command can start
# several: every git time limit is five times its set value here (see README).
export VESK_TIME_LIMIT_FACTOR=5
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Fails when this prefix's server already runs, which serves as well.
"$wineserver" -p >/dev/null 2>&1 </dev/null || true
trap '"$wineserver" -k || true' EXIT
run() { scripts/wine-run.sh "$@"; }
bin=build/windows
# The first program on a fresh server starts Wine's services, which keep that program's
# output open; wineboot takes that part, with its output (and Wine's messages about a new
# prefix) to the null device, on every run.
run wineboot --init >/dev/null 2>&1 </dev/null || true

echo "== windows: vesk.exe --version"
version=$(run "$bin/vesk.exe" --version)
expected="vesk $(sed -n 's/^project(vesk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if [[ $version != "$expected" ]]; then
  echo "vesk.exe --version printed '$version', expected '$expected'" >&2
  exit 1
fi
echo "$version"
[[ -n $windows_git ]] && echo "git.exe: $(run "$windows_git/bin/git.exe" --version)"

# Tests that cannot run under Wine, each with its reason; listed, not hidden as passes.
not_run=()
while IFS= read -r line; do
  pattern=${line%%#*}
  pattern=${pattern//[[:space:]]/}
  [[ -z $pattern ]] && continue
  if [[ $line != *"#"?* ]]; then
    echo "scripts/windows-not-run.txt: '$pattern' has no reason" >&2
    exit 1
  fi
  not_run+=("$pattern")
done < <(sed '/^[[:space:]]*#/d' scripts/windows-not-run.txt)
echo "== windows: ${#not_run[@]} test patterns not run:"
sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d; s/^/   /' scripts/windows-not-run.txt
patterns_in() { sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d' "$1"; }
case $with_git in
  0)
    mapfile -t held_back < <(patterns_in scripts/windows-needs-git.txt)
    echo "== windows: ${#held_back[@]} test patterns not run: they start git (VESK_WINDOWS_GIT=quick or 1 runs them)"
    ;;
  quick)
    mapfile -t held_back < <(patterns_in scripts/windows-git-long.txt)
    echo "== windows: ${#held_back[@]} long tests not run: each takes over five seconds under Wine (VESK_WINDOWS_GIT=1 runs them)"
    ;;
  1) held_back=() ;;
esac
((${#held_back[@]} > 0)) && printf '   %s\n' "${held_back[@]}"
not_run+=("${held_back[@]}")
filter=$(IFS=:; echo "-${not_run[*]}")

# Wine itself now and then fails a process start ("Internal error") or stalls one while its
# services start: the tests that failed run once more on their own, and fail the leg only when
# they fail again. Both runs stay in the logs. Arguments: a name for the log, the failed logs.
run_failed_again() {
  local name=$1 again
  shift
  again=$(sed -n 's/^\[  FAILED  \] \([^ ]*\) (.*/\1/p' "$@" | paste -sd:)
  echo "== windows: failed once, run again: ${again:-(none named)}"
  if [[ -z $again ]] || ! run "$bin/vesk_unit_tests.exe" --gtest_brief=1 "--gtest_filter=$again" \
    >"$logs/$name-again.log" 2>&1; then
    [[ -f $logs/$name-again.log ]] && cat "$logs/$name-again.log"
    echo "windows: $name tests failed (logs in $logs)" >&2
    exit 1
  fi
  cat "$logs/$name-again.log"
}

# Every git call under Wine costs a process start of a tenth of a second or more, so the unit
# tests run as shards side by side, each with its own log.
echo "== windows: unit tests"
shards=${VESK_WINE_SHARDS:-3}
logs=$root/build/windows-test-logs
rm -rf "$logs"
mkdir -p "$logs"
pids=()
for ((shard = 0; shard < shards; ++shard)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    run "$bin/vesk_unit_tests.exe" --gtest_brief=1 "--gtest_filter=$filter" \
    >"$logs/shard-$shard.log" 2>&1 &
  pids+=($!)
done
failed=()
for ((shard = 0; shard < shards; ++shard)); do
  wait "${pids[$shard]}" || failed+=("$shard")
  cat "$logs/shard-$shard.log"
done
if ((${#failed[@]} > 0)); then
  failed_logs=()
  for shard in "${failed[@]}"; do failed_logs+=("$logs/shard-$shard.log"); done
  run_failed_again unit "${failed_logs[@]}"
fi

count_in_logs() {
  awk -v tag="$1" '{ line = $0; gsub(/[][]/, " ", line); split(line, f, " ")
    if (f[1] == tag && f[2] ~ /^[0-9]+$/ && f[3] ~ /^tests?[.,]/) n += f[2] } END { print n + 0 }' \
    "$logs"/shard-*.log
}
echo "windows: $(count_in_logs PASSED) unit tests passed, $(count_in_logs SKIPPED) skipped"

echo "== windows: sync_noop.exe"
run "$bin/sync_noop.exe" --gtest_brief=1 2>&1 | tee "$logs/sync_noop.log"
if [[ $with_git != 0 ]] && grep -q '^skip ' "$logs/sync_noop.log"; then
  echo "windows: sync_noop.exe skipped a scenario" >&2
  exit 1
fi
echo "windows leg: $((SECONDS - start)) s"
