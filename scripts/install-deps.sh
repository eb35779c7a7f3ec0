#!/usr/bin/env bash
# Installs the Debian packages a job needs; silent when they are all present.
#   install-deps.sh        everything the test command uses
#   install-deps.sh main   only what the main job builds with: the tool and sync_noop
set -euo pipefail

# The tool and sync_noop: a compiler, the build tools, git, and the three header libraries.
main_packages=(g++ cmake ninja-build git nlohmann-json3-dev libcli11-dev libgtest-dev)
# The rest of the test command: benchmarks, man page, ccache, packaging, fuzzing, formatting,
# and the real git servers the remote tests start on 127.0.0.1 (smart HTTP behind lighttpd,
# sshd) with the ssh client.
test_packages=(libbenchmark-dev help2man ccache pkg-config dpkg-dev lintian clang libclang-rt-14-dev
               clang-format lighttpd openssh-server openssh-client)

packages=("${main_packages[@]}")
[[ ${1:-} == main ]] || packages+=("${test_packages[@]}")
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
