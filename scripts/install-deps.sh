#!/usr/bin/env bash
# Installs the Debian packages the build needs; silent when they are all present.
set -euo pipefail

packages=(g++ cmake ninja-build git nlohmann-json3-dev libcli11-dev libgtest-dev libbenchmark-dev help2man
          ccache pkg-config dpkg-dev lintian clang libclang-rt-14-dev clang-format)
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
