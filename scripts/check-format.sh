#!/usr/bin/env bash
# Fails when a C++ file in the tree differs from what clang-format makes of it; prints the
# files and the first differing lines. Run `scripts/check-format.sh --fix` to rewrite them.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.h' '*.cpp')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi

different=()
for file in "${files[@]}"; do
  if ! clang-format "$file" | cmp -s - "$file"; then different+=("$file"); fi
done
if ((${#different[@]} > 0)); then
  echo "clang-format would change ${#different[@]} file(s):" >&2
  for file in "${different[@]}"; do
    echo "  $file" >&2
    clang-format "$file" | diff -u "$file" - | sed -n '3,12p' >&2 || true
  done
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format makes them"
