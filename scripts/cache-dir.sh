#!/usr/bin/env bash
# Prints the directory outside the checkout where the Windows leg keeps what outlives a clone
# (the git for Windows builds, the test durations of the last run), and makes it:
# VESK_CACHE_DIR when set, else /var/cache/vesk when writable, else ~/.cache/vesk.
set -euo pipefail
if [[ -n ${VESK_CACHE_DIR:-} ]]; then
  cache=$VESK_CACHE_DIR
elif mkdir -p /var/cache/vesk 2>/dev/null && [[ -w /var/cache/vesk ]]; then
  cache=/var/cache/vesk
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/vesk
fi
mkdir -p "$cache"
echo "$cache"
