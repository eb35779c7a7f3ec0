#!/usr/bin/env bash
# Uses vesk the ways its users do, from a finished build of the default preset: installs it
# into a temporary prefix and builds a small consumer against it with find_package and with
# pkg-config, builds the consumer with vesk as a subdirectory, and makes the Debian package,
# lists it, lints it and installs it into a throw-away root. Before that: a configure step
# that would make an incomplete package must stop and name what is missing; after it: the
# README's quick start runs as it stands in a copy of the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/default}
work=$root/build/package-test
rm -rf "$work"
mkdir -p "$work"
step() { echo "-- package test (${SECONDS}s): $*"; }

# The packaging build without help2man, then without dpkg-shlibdeps: the configure step
# stops and names the Debian package that has the missing program. The system's program
# directories are hidden from CMake's searches; the one program kept is put on PATH alone.
step "configure stops without help2man or dpkg-shlibdeps"
hidden=(-DCMAKE_IGNORE_PATH="/usr/bin;/bin;/usr/sbin;/sbin;/usr/local/bin"
        -DCMAKE_CXX_COMPILER="$(command -v g++)" -DCMAKE_MAKE_PROGRAM="$(command -v ninja)")
for missing in help2man dpkg-shlibdeps; do
  kept=help2man
  [[ $missing == help2man ]] && kept=dpkg-shlibdeps
  mkdir -p "$work/only-$kept"
  ln -sf "$(command -v "$kept")" "$work/only-$kept/$kept"
  if PATH=$work/only-$kept:$PATH cmake -S . -B "$work/without-$missing" -G Ninja "${hidden[@]}" \
      > "$work/without-$missing.txt" 2>&1; then
    echo "configuring without $missing succeeded" >&2
    exit 1
  fi
  package=$missing
  [[ $missing == dpkg-shlibdeps ]] && package=dpkg-dev
  # CMake wraps the message; read it as one line.
  message=$(tr -s ' \n' ' ' < "$work/without-$missing.txt")
  [[ $message == *"this build needs $missing"*"install the Debian package(s) $package "* ]] \
    || { echo "configuring without $missing did not name the package $package:" >&2
         cat "$work/without-$missing.txt" >&2; exit 1; }
  [[ $message != *"needs $kept"* ]] || { echo "$kept was reported missing too" >&2; exit 1; }
done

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
flags=$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --cflags --libs vesk)
[[ $flags == *"-I$prefix/include"* && $flags != *..* ]] \
  || { echo "pkg-config gives unexpected paths: $flags" >&2; exit 1; }
# shellcheck disable=SC2086  # pkg-config's flags are separate words
g++ -std=c++20 tests/consumer/main.cpp -o "$work/pkg-config-app" $flags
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
# The C and C++ runtimes come from dpkg-shlibdeps.
[[ $(dpkg-deb -f "$tool_deb" Depends) == *libc6* && $(dpkg-deb -f "$tool_deb" Depends) == *libstdc++* ]] \
  || { echo "vesk's Depends lacks the runtimes: $(dpkg-deb -f "$tool_deb" Depends)" >&2; exit 1; }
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

# The README's quick start, line by line as it stands, in a copy of the tree (the tracked
# files and the new ones, as they are now), with the tool installed into a prefix of its own
# and a HOME of its own: a new user's first steps up to the first `vesk status` on PATH.
step "the README's quick start"
copy=$work/quick-start/vesk
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - | tar -xf - -C "$copy"
quick_lines=$(awk '/^## Quick start/ {inside = 1; next} /^#/ {inside = 0}
                   inside && /^    / {print substr($0, 5)}' README.md)
# Its lines end at the first `vesk status`; the test command itself is no part of them.
[[ $(wc -l <<<"$quick_lines") -ge 3 && $quick_lines == *"vesk status" && $quick_lines != *test* ]] \
  || { echo "the README's quick start is not the lines to run: $quick_lines" >&2; exit 1; }
quick_prefix=$work/quick-start/prefix
mkdir -p "$work/quick-start/home"
# The HOME of its own is the new user's for vesk; ccache keeps the cache it has here (under
# the test command's HOME), so that the quick start's builds are served from it.
compiler_cache=()
command -v ccache >/dev/null && compiler_cache=(CCACHE_DIR="$(ccache -k cache_dir)")
(cd "$copy" && env -u ZEM_HOME -u XDG_DATA_HOME HOME="$work/quick-start/home" \
   "${compiler_cache[@]}" PREFIX="$quick_prefix" PATH="$quick_prefix/bin:$PATH" \
   CCACHE_BASEDIR="$copy" bash -euo pipefail -c "$quick_lines") > "$work/quick-start.txt" 2>&1 \
  || { echo "the README's quick start failed:" >&2; tail -20 "$work/quick-start.txt" >&2; exit 1; }
for want in "vesk is built at $copy/build/main/vesk" "installed $version as $quick_prefix/bin/vesk" \
    "Data home: $work/quick-start/home/.local/share/zem (from default, does not exist yet)"; do
  grep -qF "$want" "$work/quick-start.txt" \
    || { echo "the quick start did not say: $want" >&2; tail -20 "$work/quick-start.txt" >&2; exit 1; }
done
[[ -f $quick_prefix/share/man/man1/vesk.1.gz && -f $quick_prefix/share/bash-completion/completions/vesk ]] \
  || { echo "the quick start installed no man page or completion" >&2; exit 1; }
step "all passed"
