#!/usr/bin/env bash
# Builds a git for Windows from Debian's own git source package (the version this machine
# runs) with MinGW-w64, adds the stand-in sh.exe that local transports need, and installs
# the result in a cache outside the checkout. The cache is keyed on the source version and
# on this directory's files, so a warm cache is used as it is and nothing is fetched.
# Prints the install directory (holding bin/git.exe) as its last line on standard output;
# progress goes to standard error. Needs root only to install missing build packages.
#   VESK_CACHE_DIR  where the builds are kept (scripts/cache-dir.sh: default /var/cache/vesk
#                   when writable, else ~/.cache/vesk)
#   VESK_JOBS       build jobs (default: the number of cores)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=${VESK_JOBS:-$(nproc)}
say() { echo "$@" >&2; }
cache=$(bash "$here/../cache-dir.sh")

# The git this machine runs names the source to build: the same version and patches.
version=$(dpkg-query -W -f='${source:Version}' git 2>/dev/null || true)
if [[ -z $version ]]; then
  say "windows git: the Debian package git is not installed, so there is no source version to build"
  exit 1
fi
# What the build is made of: the patches, the header wrappers, the make settings and the
# stand-in shell.
inputs_hash=$(cd "$here" && find . -type f ! -name build.sh -print0 | LC_ALL=C sort -z |
  xargs -0 sha256sum | sha256sum | cut -c1-16)
install_dir=$cache/windows-git-${version//[:~]/_}-$inputs_hash
if [[ -x $install_dir/bin/git.exe ]]; then
  echo "$install_dir"
  exit 0
fi

# One build at a time per cache; whoever waited finds the finished install.
exec 9>"$cache/windows-git.lock"
flock 9
if [[ -x $install_dir/bin/git.exe ]]; then
  echo "$install_dir"
  exit 0
fi

packages=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev make)
mapfile -t missing < <(bash "$here/../missing-packages.sh" "${packages[@]}")
if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -ne 0 ]]; then
    say "windows git: missing packages ${missing[*]} (run as root to install them)"
    exit 1
  fi
  say "windows git: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/vesk-windows-git.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "windows git: building git $version for Windows in $work (cached in $install_dir)"

# The source package, through a private sources list made of the system's own apt sources
# (the files apt-get reads, one-line and deb822 alike), each entry turned into a deb-src one:
# the same mirrors, and the system's apt configuration and lists stay as they are.
apt_dir=$work/apt
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
eval "$(apt-config shell system_list Dir::Etc::sourcelist/f system_parts Dir::Etc::sourceparts/d)"
as_source_lines() { sed -E 's/^([[:space:]]*)deb([[:space:]])/\1deb-src\2/' "$1"; }
as_source_stanzas() { sed -E 's/^Types:.*/Types: deb-src/I' "$1"; }
[[ -f ${system_list:-} ]] && as_source_lines "$system_list" >"$apt_dir/sources.list"
touch "$apt_dir/sources.list"
for file in "${system_parts:-/etc/apt/sources.list.d}"/*.list; do
  [[ -f $file ]] && as_source_lines "$file" >"$apt_dir/parts/${file##*/}"
done
for file in "${system_parts:-/etc/apt/sources.list.d}"/*.sources; do
  [[ -f $file ]] && as_source_stanzas "$file" >"$apt_dir/parts/${file##*/}"
done
if ! grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types: deb-src)' "$apt_dir/sources.list" "$apt_dir/parts"/*; then
  say "windows git: the system's apt sources (${system_list:-sources.list} and" \
    "${system_parts:-sources.list.d}) name no package mirror to fetch git's source from"
  exit 1
fi
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
if ! (cd "$work" && apt-get "${apt_options[@]}" -qq update >"$work/fetch.log" 2>&1 &&
  apt-get "${apt_options[@]}" source --download-only "git=$version" >>"$work/fetch.log" 2>&1); then
  sed 's/^/  /' "$work/fetch.log" >&2
  say "windows git: cannot fetch the source package git=$version from Debian's package mirror" \
    "named in the system's apt sources (no network, or the version has left the mirror);" \
    "a cached build in $cache would be used without fetching"
  exit 1
fi
dsc=$(ls "$work"/git_*.dsc)
# apt has checked the files against the signed release; the .dsc's own signature needs a
# keyring this machine may not have.
dpkg-source --no-check -x "$dsc" "$work/src" >/dev/null 2>&1

src=$work/src
for patch in "$here"/*.patch; do
  patch -d "$src" -p1 --quiet <"$patch"
done

mapfile -t make_settings < <(sed '/^#/d; /^$/d' "$here/make-settings.txt")
# MinGW-w64's headers are lower case; git names three of them in mixed case.
export CPATH=$here/include
staging=$work/staging
if ! nice -n 5 make -C "$src" -j"$jobs" "${make_settings[@]}" all >"$work/build.log" 2>&1 ||
  ! make -C "$src" "${make_settings[@]}" DESTDIR="$staging" install >>"$work/build.log" 2>&1; then
  tail -40 "$work/build.log" >&2
  say "windows git: the build failed"
  exit 1
fi
root=$(dirname "$(find "$staging" -path '*/bin/git.exe' | head -1)")/..
root=$(cd "$root" && pwd)

x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -Wall -Wextra \
  -o "$root/libexec/git-core/sh.exe" "$here/sh_stand_in.cpp" 2>&1 | sed 's/^/  /' >&2
[[ -x $root/libexec/git-core/sh.exe ]] || {
  say "windows git: the stand-in sh.exe failed to build"
  exit 1
}

# Into place in one rename, so a half-copied install is never taken for a build.
partial=$cache/.partial-$$
rm -rf "$partial"
mv "$root" "$partial"
rm -rf "$install_dir"
mv "$partial" "$install_dir"
# Older builds of this cache are superseded.
find "$cache" -maxdepth 1 -name 'windows-git-*' ! -path "$install_dir" -exec rm -rf {} +
say "windows git: installed in $install_dir ($(du -sh "$install_dir" | cut -f1))"
echo "$install_dir"
