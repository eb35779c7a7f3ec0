#!/usr/bin/env bash
# Puts the vesk tool on PATH: installs what it is built with when missing, builds it with the
# `tool` preset (the tool, its library and its man page; no tests) in build/tool, and installs
# the tool, its man page and its bash completion under PREFIX (default /usr/local).
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${PREFIX:-/usr/local}

bash scripts/install-deps.sh tool
cmake --preset tool >/dev/null
cmake --build --preset tool
cmake --install build/tool --component tool --prefix "$prefix" >/dev/null
echo "installed $("$prefix/bin/vesk" --version) as $prefix/bin/vesk, with its man page and bash" \
  "completion"
if [[ $(command -v vesk || true) != "$prefix/bin/vesk" ]]; then
  echo "$prefix/bin is not ahead of other vesk on PATH: add it (export PATH=$prefix/bin:\$PATH)"
fi
