#!/usr/bin/env bash
# The Windows leg: cross-builds the library, vesk.exe, sync_noop.exe and the unit tests with
# MinGW-w64 and runs them under Wine. Installs the toolchain from Debian when it is missing
# (root only; otherwise the leg is skipped with a message). Tests that need a real git are
# not run here (no git for Windows on this system) and are listed as such.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$SECONDS

packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 wine)
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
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

echo "== windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs" --target vesk vesk_unit_tests vesk_test_child sync_noop

# One Wine server for the whole run: each program then starts in a fraction of a second.
export WINEPREFIX=$root/build/wine-prefix
export WINEDEBUG=-all
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# Fails when this prefix's server already runs, which serves as well.
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k || true' EXIT
run() { scripts/wine-run.sh "$@"; }
bin=build/windows
# A new prefix is set up by its first program; doing that here keeps Wine's own messages
# about it out of the checks below.
[[ -d $WINEPREFIX/drive_c ]] || run wineboot --init >/dev/null 2>&1 || true

echo "== windows: vesk.exe --version"
version=$(run "$bin/vesk.exe" --version)
expected="vesk $(sed -n 's/^project(vesk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if [[ $version != "$expected" ]]; then
  echo "vesk.exe --version printed '$version', expected '$expected'" >&2
  exit 1
fi
echo "$version"

# Tests that need a real git, listed (not hidden as passes): there is no git for Windows here.
mapfile -t not_run < <(sed 's/#.*//; /^[[:space:]]*$/d' scripts/windows-not-run.txt)
echo "== windows: ${#not_run[@]} test patterns not run (they need a real git or a git shell script):"
printf '   %s\n' "${not_run[@]}"
filter=$(IFS=:; echo "${not_run[*]}")
echo "== windows: unit tests"
run "$bin/vesk_unit_tests.exe" --gtest_brief=1 "--gtest_filter=-$filter"

echo "== windows: sync_noop.exe"
run "$bin/sync_noop.exe" --gtest_brief=1
echo "windows leg: $((SECONDS - start)) s"
