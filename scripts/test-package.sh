#!/usr/bin/env bash
# Uses vesk the ways its users do, from a finished build of the default preset: installs it
# into a temporary prefix and builds a small consumer against it with find_package and with
# pkg-config, builds the consumer with vesk as a subdirectory, and makes the Debian package,
# lists it, lints it and installs it into a throw-away root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/default}
work=$root/build/package-test
rm -rf "$work"
mkdir -p "$work"
step() { echo "-- package test (${SECONDS}s): $*"; }

prefix=$work/prefix
step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f | sort) > "$work/installed.txt"
# Architecture-dependent files go to Debian's multiarch directory.
libdir=lib/$(gcc -print-multiarch)
for want in bin/vesk $libdir/libvesk.a include/vesk/data_home.h include/vesk/version.h \
    $libdir/cmake/vesk/vesk-config.cmake $libdir/cmake/vesk/vesk-config-version.cmake \
    $libdir/cmake/vesk/vesk-targets.cmake $libdir/pkgconfig/vesk.pc \
    share/bash-completion/completions/vesk share/doc/vesk/LICENSE share/doc/vesk/copyright \
    share/doc/vesk/changelog.gz share/doc/libvesk-dev/copyright share/man/man1/vesk.1.gz; do
  grep -qx "./$want" "$work/installed.txt" || { echo "not installed: $want" >&2; exit 1; }
done
version=$("$prefix/bin/vesk" --version)
[[ $version == "vesk $(sed -n 's/^#define VESK_VERSION "\(.*\)"$/\1/p' "$prefix/include/vesk/version.h")" ]] \
  || { echo "vesk --version says '$version', version.h disagrees" >&2; exit 1; }

step "every installed header compiles on its own"
for header in $(cd "$prefix/include" && find vesk -name '*.h' | sort); do
  echo "#include <$header>" | g++ -std=c++20 -fsyntax-only -I"$prefix/include" -x c++ - \
    || { echo "installed header $header does not compile on its own" >&2; exit 1; }
done

run_app() {
  local app=$1 out
  out=$("$app" "$work/sandbox")
  [[ $out == *"data home: $work/sandbox/home" ]] || { echo "unexpected output: $out" >&2; exit 1; }
  rm -rf "$work/sandbox"
}

step "find_package(vesk CONFIG REQUIRED)"
cmake -S tests/consumer -B "$work/find" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find" >/dev/null
run_app "$work/find/app"

step "pkg-config --cflags --libs vesk"
# shellcheck disable=SC2046  # pkg-config's flags are separate words
g++ -std=c++20 tests/consumer/main.cpp -o "$work/pkg-config-app" \
  $(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs vesk)
run_app "$work/pkg-config-app"

step "add_subdirectory(vesk)"
# The parent sets nothing for vesk but a compiler launcher, so ccache serves its rebuilds.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S tests/consumer -B "$work/subdir" -G Ninja -DVESK_SOURCE_DIR="$root" "${launcher[@]}" >/dev/null
for internal in vesk_unit_tests sync_noop vesk_test_support; do
  if grep -q "build $internal" "$work/subdir/build.ninja" 2>/dev/null; then
    echo "a parent project got vesk's test target $internal" >&2
    exit 1
  fi
done
cmake --build "$work/subdir" --target app >/dev/null
run_app "$work/subdir/app"

step "cpack -G DEB"
rm -f "$build"/vesk_*.deb "$build"/libvesk-dev_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
tool_deb=$(ls "$build"/vesk_*.deb)
dev_deb=$(ls "$build"/libvesk-dev_*.deb)
# What goes where: the tool's users get no library, the library's users no tool.
want_in() {
  local deb=$1
  shift
  dpkg-deb -c "$deb" > "$work/deb-contents.txt"
  for want in "$@"; do
    grep -q " $want\$" "$work/deb-contents.txt" || { echo "not in $(basename "$deb"): $want" >&2; exit 1; }
  done
}
not_in() {
  local deb=$1
  shift
  dpkg-deb -c "$deb" > "$work/deb-contents.txt"
  for unwanted in "$@"; do
    if grep -q "$unwanted" "$work/deb-contents.txt"; then
      echo "$(basename "$deb") holds $unwanted" >&2
      exit 1
    fi
  done
}
want_in "$tool_deb" ./usr/bin/vesk ./usr/share/man/man1/vesk.1.gz \
  ./usr/share/bash-completion/completions/vesk ./usr/share/doc/vesk/copyright \
  ./usr/share/doc/vesk/changelog.gz
not_in "$tool_deb" libvesk.a include/vesk
want_in "$dev_deb" "./usr/$libdir/libvesk.a" ./usr/include/vesk/sync.h \
  ./usr/include/vesk/version.h "./usr/$libdir/cmake/vesk/vesk-config.cmake" \
  "./usr/$libdir/pkgconfig/vesk.pc" ./usr/share/doc/libvesk-dev/copyright \
  ./usr/share/doc/libvesk-dev/changelog.gz
not_in "$dev_deb" usr/bin/vesk man1
# The changelog is the release's own, not a pointer elsewhere.
changelog=$(dpkg-deb --fsys-tarfile "$tool_deb" | tar -xO ./usr/share/doc/vesk/changelog.gz | gzip -d)
[[ $changelog == *"vesk (${version#vesk })"* && $changelog != *CHANGELOG.md* ]] \
  || { echo "the packaged changelog is not this release's: $changelog" >&2; exit 1; }
# The tool is stripped; the library keeps its symbols but no debug info.
dpkg-deb --fsys-tarfile "$tool_deb" | tar -xO ./usr/bin/vesk > "$work/vesk.bin"
if readelf -S "$work/vesk.bin" | grep -q -e '\.symtab' -e '\.debug_info'; then
  echo "the packaged vesk is not stripped" >&2
  exit 1
fi
for deb in "$tool_deb" "$dev_deb"; do
  [[ $(dpkg-deb -f "$deb" Version) == "${version#vesk }" ]] || { echo "package version differs" >&2; exit 1; }
  [[ $(dpkg-deb -f "$deb" Depends) == *git* ]] || { echo "$deb does not depend on git" >&2; exit 1; }
done
[[ $(dpkg-deb -f "$tool_deb" Recommends) == *bash-completion* ]] \
  || { echo "vesk does not recommend bash-completion" >&2; exit 1; }
if command -v lintian >/dev/null; then
  for deb in "$tool_deb" "$dev_deb"; do
    lintian --fail-on error --allow-root --tag-display-limit 0 "$deb" | tee "$work/lintian.txt"
    if grep -q "arch-dependent-file-not-in-arch-specific-directory" "$work/lintian.txt"; then
      echo "$(basename "$deb") keeps an architecture-dependent file outside the multiarch directory" >&2
      exit 1
    fi
  done
else
  echo "lintian is not installed; the packages are not linted" >&2
  exit 1
fi
# A throw-away root with an empty package database: only vesk goes in, git is not there.
target=$work/root
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
touch "$target/var/lib/dpkg/status"
dpkg --root="$target" --force-depends --force-not-root -i "$tool_deb" "$dev_deb" >/dev/null 2>&1 \
  || dpkg --root="$target" --force-depends --force-not-root -i "$tool_deb" "$dev_deb"
[[ $("$target/usr/bin/vesk" --version) == "$version" ]] || { echo "installed vesk is not $version" >&2; exit 1; }
step "all passed"
