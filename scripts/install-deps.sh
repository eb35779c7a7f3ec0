#!/usr/bin/env bash
# Installs the Debian packages a job needs; silent when they are all present.
#   install-deps.sh           everything the test command uses
#   install-deps.sh main      only what the main job builds with: the tool and sync_noop
#   install-deps.sh tool      what the installed tool is built with (scripts/install-tool.sh):
#                             the tool and its man page, no tests
#   install-deps.sh package   what the default build, its install and `cpack -G DEB` need
set -euo pipefail

# The tool: a compiler, the build tools, git, and the two header libraries it is built with.
tool_packages=(g++ cmake ninja-build git nlohmann-json3-dev libcli11-dev)
# sync_noop and the unit tests also need GoogleTest.
main_packages=("${tool_packages[@]}" libgtest-dev)
# The man page (help2man) and the Debian package's dependencies (dpkg-shlibdeps, in dpkg-dev).
man_packages=(help2man)
deb_packages=(dpkg-dev)
# The rest of the test command: benchmarks, ccache, packaging checks, fuzzing, formatting,
# the real git servers the remote tests start on 127.0.0.1 (smart HTTP behind lighttpd,
# sshd) with the ssh client, and strace, which holds a git at the moment the kill tests kill.
test_packages=(libbenchmark-dev ccache pkg-config lintian clang libclang-rt-14-dev clang-format
               lighttpd openssh-server openssh-client strace)

case ${1:-} in
  main) packages=("${main_packages[@]}") ;;
  tool) packages=("${tool_packages[@]}" "${man_packages[@]}") ;;
  package) packages=("${main_packages[@]}" "${man_packages[@]}" "${deb_packages[@]}") ;;
  '') packages=("${main_packages[@]}" "${man_packages[@]}" "${deb_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [main|tool|package]" >&2
    exit 2
    ;;
esac
mapfile -t missing < <(bash "$(dirname "$0")/missing-packages.sh" "${packages[@]}")
((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
