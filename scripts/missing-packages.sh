#!/usr/bin/env bash
# Prints, one a line, the Debian packages among the arguments that are not installed; each
# job decides what to do about them.
set -euo pipefail
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
done
