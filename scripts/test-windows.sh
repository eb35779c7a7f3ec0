#!/usr/bin/env bash
# The Windows leg: cross-builds the library, vesk.exe, sync_noop.exe and the unit tests with
# MinGW-w64 and runs them under Wine, against a git for Windows built from Debian's git source
# (scripts/windows-git/build.sh, cached outside the checkout): vesk.exe --version, every unit
# test but those scripts/windows-not-run.txt lists with the reason Wine cannot run them,
# sync_noop.exe's three scenarios, none skipped, and the kill_while_starting probe
# (scripts/windows-probe/), which shows what a kill in the middle of a process start leaves
# behind under Wine. Installs the toolchain from Debian when it is missing (root only; otherwise the leg
# is skipped with a message).
#   VESK_JOBS          build jobs (default: the number of cores, nproc)
#   VESK_WINE_SHARDS   unit tests run side by side under Wine (default: twice the number of
#                      cores, as many tests spend their time waiting, not computing)
#   VESK_WINDOWS_GIT   0 builds no git and runs no test that starts git
#                      (scripts/windows-needs-git.txt), for a quick look on a machine without
#                      Debian's package mirror; the default, 1, runs everything
#   VESK_CACHE_DIR     where the git for Windows and the test durations of the last run are
#                      kept (default /var/cache/vesk when writable, else ~/.cache/vesk)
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

cores=$(nproc)
export VESK_JOBS=${VESK_JOBS:-$cores}
# Two tests to a core: many of them wait most of their time (a git stopped at its limit, which
# is five times longer here, a server, a lock held on purpose) and leave their core idle.
shards=${VESK_WINE_SHARDS:-$((2 * cores))}
for setting in VESK_JOBS=$VESK_JOBS VESK_WINE_SHARDS=$shards; do
  if [[ ! ${setting#*=} =~ ^[1-9][0-9]*$ ]]; then
    echo "$setting: a whole number of at least 1 is needed" >&2
    exit 2
  fi
done
echo "== windows leg on $cores cores: $VESK_JOBS build jobs, $shards tests side by side"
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
  cmake --build build/windows-googletest -j"$VESK_JOBS" >/dev/null
  cmake --install build/windows-googletest >/dev/null
fi
mkdir -p "$staging/include" "$staging/share/cmake"
# Timestamps kept, so that a copy made again rebuilds nothing.
cp -a /usr/include/nlohmann /usr/include/CLI "$staging/include/"
cp -a /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$staging/share/cmake/"

with_git=${VESK_WINDOWS_GIT:-1}
if [[ $with_git != 0 && $with_git != 1 ]]; then
  echo "VESK_WINDOWS_GIT must be 0 or 1, not '$with_git'" >&2
  exit 2
fi
windows_git=
git_seconds=0
if [[ $with_git == 1 ]]; then
  echo "== git for Windows"
  git_start=$SECONDS
  windows_git=$(scripts/windows-git/build.sh)
  git_seconds=$((SECONDS - git_start))
  echo "$windows_git ($git_seconds s)"
fi
cache=$(bash scripts/cache-dir.sh)

echo "== windows build"
build_start=$SECONDS
cmake --preset windows >/dev/null
nice -n 5 cmake --build --preset windows -j"$VESK_JOBS" --target vesk vesk_unit_tests vesk_test_child sync_noop
probe=build/windows-probe/kill_while_starting.exe
mkdir -p "$(dirname "$probe")"
if [[ ! $probe -nt scripts/windows-probe/kill_while_starting.cpp ]]; then
  x86_64-w64-mingw32-g++-posix -municode -std=c++20 -O2 -static -Wall -Wextra -Werror \
    -o "$probe" scripts/windows-probe/kill_while_starting.cpp
fi
build_seconds=$((SECONDS - build_start))

# A Wine server of its own for each test slot, each with its own prefix (a copy of the first,
# its system files hard links): every file and process call of a program goes through its
# server, which handles one at a time, and one server for all slots was their bottleneck. A
# server that lives for the whole run lets each program start in a fraction of a second.
export WINEPREFIX=$root/build/wine-prefix
prefixes=$root/build/wine-prefixes
export WINEDEBUG=-all
# git's bin on the Windows search path: the tests and vesk find git.exe there, and git finds
# its dashed programs (git-upload-pack, git-receive-pack) for local remotes.
[[ -n $windows_git ]] && export WINEPATH="Z:${windows_git//\//\\}\\bin"
# A process start under Wine costs a few hundred milliseconds, and one git command can start
# several: every git time limit is five times its set value here (see README).
export VESK_TIME_LIMIT_FACTOR=5
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# A child of the probe that Wine never finished starting is a Unix process its server does not
# know: no Windows call or server shutdown ends it. Such processes are found by their command
# line, this checkout's probe, and ended.
end_probe_leftovers() {
  local probe_path="Z:${root//\//\\}\\build\\windows-probe\\kill_while_starting.exe" entry
  local -a args
  for entry in /proc/[0-9]*; do
    mapfile -d '' -t args 2>/dev/null <"$entry/cmdline" || continue
    [[ ${args[1]:-} == "$probe_path" ]] && kill -9 "${entry#/proc/}" 2>/dev/null
  done
  return 0
}
stop_servers() {
  for prefix in "$WINEPREFIX" "$prefixes"/*; do
    [[ -d $prefix ]] && WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
  done
  end_probe_leftovers
}
trap stop_servers EXIT
run() { scripts/wine-run.sh "$@"; }
bin=build/windows
# Starts the prefix's server (which fails when it already runs, and that serves as well).
# The first program on a fresh server starts Wine's services, which keep that program's
# output open; wineboot takes that part, with its output (and Wine's messages about a new
# prefix) to the null device, on every run.
start_server() {
  WINEPREFIX=$1 "$wineserver" -p >/dev/null 2>&1 </dev/null || true
  WINEPREFIX=$1 run wineboot --init >/dev/null 2>&1 </dev/null || true
}
start_server "$WINEPREFIX"
# The copies are made while the first prefix's server is down, its registry written out.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
rm -rf "$prefixes"
mkdir -p "$prefixes"
for ((slot = 0; slot < shards; ++slot)); do
  cp -al "$WINEPREFIX" "$prefixes/$slot"
  for file in "$prefixes/$slot"/*.reg; do cp --remove-destination "$WINEPREFIX/${file##*/}" "$file"; done
done
start_server "$WINEPREFIX"
for ((slot = 0; slot < shards; ++slot)); do start_server "$prefixes/$slot" & done
wait

echo "== windows: vesk.exe --version"
version=$(run "$bin/vesk.exe" --version)
expected="vesk $(sed -n 's/^project(vesk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if [[ $version != "$expected" ]]; then
  echo "vesk.exe --version printed '$version', expected '$expected'" >&2
  exit 1
fi
echo "$version"
[[ -n $windows_git ]] && echo "git.exe: $(run "$windows_git/bin/git.exe" --version)"

logs=$root/build/windows-test-logs
rm -rf "$logs"
mkdir -p "$logs/tests"

# The probe runs beside the unit tests; its findings are shown at the end. Its exit status goes
# to a file: bash can forget a background job that ended long before it is waited for (its pid
# used again meanwhile), and `wait` then answers 127 for a probe that passed.
(
  run "$probe" >"$logs/kill_while_starting.log" 2>&1 </dev/null && status=0 || status=$?
  echo "$status" >"$logs/kill_while_starting.status"
) &
probe_pid=$!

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
echo "== windows: ${#not_run[@]} tests not run:"
sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d; s/^/   /' scripts/windows-not-run.txt
if [[ $with_git == 0 ]]; then
  mapfile -t held_back < <(sed '/^[[:space:]]*#/d; /^[[:space:]]*$/d' scripts/windows-needs-git.txt)
  echo "== windows: VESK_WINDOWS_GIT=0: ${#held_back[@]} test patterns that start git not run"
  not_run+=("${held_back[@]}")
fi
filter=$(IFS=:; echo "-${not_run[*]}")

# Each test runs in a process of its own, up to $shards at a time, the longest of the last run
# first (their durations are kept in the cache), so that no run side by side waits for
# another's tail. A Wine process start costs a few tens of milliseconds.
mapfile -t tests < <(run "$bin/vesk_unit_tests.exe" --gtest_list_tests "--gtest_filter=$filter" |
  tr -d '\r' | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
if ((${#tests[@]} == 0)); then
  echo "windows: the unit tests list no test" >&2
  exit 1
fi
durations=$cache/windows-test-durations.txt
# Tests of unknown duration (new ones) go first with the long ones.
touch "$durations"
mapfile -t tests < <(printf '%s\n' "${tests[@]}" |
  awk 'FILENAME != "-" { ms[$2] = $1; next } { print ($0 in ms ? ms[$0] : 1e9), $0 }' \
    "$durations" - | sort -k1,1nr -k2 | cut -d' ' -f2)

# One test, its output in its own log: the log's name is the test's with '/' as '_'.
run_test() {
  local log=$logs/tests/${2//\//_}.log
  # Into a file, not a pipe: a process the test left (Wine's console host of a process killed
  # while it started runs on) would hold a pipe open. Line ends as this system writes them.
  WINEPREFIX=$prefixes/$VESK_WINE_SLOT timeout -k 30 1200 scripts/wine-run.sh \
    "$bin/vesk_unit_tests.exe" "--gtest_filter=$2" >"$log.crlf" 2>&1 </dev/null
  local status=$?
  tr -d '\r' <"$log.crlf" >"$log" && rm "$log.crlf"
  echo "$status $2" >>"$logs/$1"
}
export -f run_test
export bin logs prefixes
echo "== windows: ${#tests[@]} unit tests, $shards at a time"
tests_start=$SECONDS
printf '%s\n' "${tests[@]}" | xargs -d '\n' -P "$shards" --process-slot-var=VESK_WINE_SLOT -I{} bash -c 'run_test first "$1"' _ {}
# Wine itself now and then fails a process start ("Internal error"): a test that failed runs
# once more on its own, and fails the leg only when it fails again. Both logs are kept.
mapfile -t failed_once < <(awk '$1 != 0 { print $2 }' "$logs/first" | sort)
second=()
if ((${#failed_once[@]} > 0)); then
  mkdir -p "$logs/first-run"
  for name in "${failed_once[@]}"; do
    mv "$logs/tests/${name//\//_}.log" "$logs/first-run/"
    echo "windows: failed on the first run: $name"
    sed 's/^/   /' "$logs/first-run/${name//\//_}.log" | grep -v '^   \[ \(RUN\|  *OK\) ' |
      grep -v '^   Running main()' || true
  done
  printf '%s\n' "${failed_once[@]}" | xargs -d '\n' -P "$shards" --process-slot-var=VESK_WINE_SLOT -I{} bash -c 'run_test second "$1"' _ {}
  mapfile -t second < <(awk '$1 == 0 { print $2 }' "$logs/second" | sort)
fi
tests_seconds=$((SECONDS - tests_start))
mapfile -t failed < <(awk '$1 != 0 { print $2 }' "$logs/second" 2>/dev/null | sort)
for name in "${failed[@]}"; do
  echo "windows: failed again: $name"
  cat "$logs/tests/${name//\//_}.log"
done

# The durations of this run, for the next one's order.
awk '/^\[ *(OK|FAILED|SKIPPED) *\] [^ ]+ \([0-9]+ ms\)$/ { gsub(/[()]/, "", $(NF - 1)); print $(NF - 1), $(NF - 2) }' \
  "$logs"/tests/*.log | sort -k2 >"$durations.$$" && mv "$durations.$$" "$durations"
echo "== windows: the slowest tests (ms)"
sort -k1,1nr "$durations" | sed -n '1,12s/^/   /p'

mapfile -t skipped < <(grep -l '^\[  SKIPPED \] ' "$logs"/tests/*.log || true)
passed=$(awk '$1 == 0' "$logs/first" | wc -l)
passed=$((passed - ${#skipped[@]}))
echo "windows: $passed unit tests passed, ${#skipped[@]} skipped:"
for log in "${skipped[@]}"; do
  # The skip's message follows the "file:line: Skipped" line.
  reason=$(sed -n '/: Skipped$/{n;p;q}' "$log")
  echo "   $(sed -n 's/^\[  SKIPPED \] \([^ ]*\) ([0-9]* ms)$/\1/p' "$log" | head -1) # ${reason:-(no reason given)}"
done
echo "windows: ${#second[@]} passed only on a second run${second[*]:+: $(IFS=,; echo "${second[*]}" | sed 's/,/, /g')}"

wait "$probe_pid" 2>/dev/null || true
probe_status=$(cat "$logs/kill_while_starting.status" 2>/dev/null || echo "no status")
end_probe_leftovers
echo "== windows: kill_while_starting (what a kill in the middle of a process start leaves)"
tr -d '\r' <"$logs/kill_while_starting.log" | sed 's/^/   /'
if ((${#failed[@]} > 0)); then
  echo "windows: ${#failed[@]} unit tests failed twice: ${failed[*]} (logs in $logs)" >&2
  exit 1
fi
if [[ $probe_status != 0 ]]; then
  echo "windows: kill_while_starting found a child left behind by a kill-on-close start" >&2
  exit 1
fi

echo "== windows: sync_noop.exe"
noop_start=$SECONDS
run "$bin/sync_noop.exe" --gtest_brief=1 >"$logs/sync_noop.crlf" 2>&1 </dev/null &&
  noop_status=0 || noop_status=$?
tr -d '\r' <"$logs/sync_noop.crlf" | tee "$logs/sync_noop.log"
if ((noop_status != 0)); then
  echo "windows: sync_noop.exe failed" >&2
  exit 1
fi
if [[ $with_git == 1 ]] && grep -q '^skip ' "$logs/sync_noop.log"; then
  echo "windows: sync_noop.exe skipped a scenario" >&2
  exit 1
fi
if ! grep -q '^\[  PASSED  \] 3 tests\.$' "$logs/sync_noop.log"; then
  echo "windows: sync_noop.exe did not pass its three scenarios" >&2
  exit 1
fi
echo "windows leg: $((SECONDS - start)) s (git for Windows $git_seconds s, build $build_seconds s," \
  "unit tests $tests_seconds s, sync_noop $((SECONDS - noop_start)) s)"
