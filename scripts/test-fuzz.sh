#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and runs each for a bounded time over a
# copy of its seed corpus in fuzz/corpus/<target>, so the inputs a run adds never land in
# the tree. One line per target; fails when a target crashes or breaks an invariant, and
# keeps the input that did it under build/fuzz/artifacts/. Targets run side by side, one per
# core (nproc).
# VESK_FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VESK_FUZZ_SECONDS:-20}
targets=(settings info hook_event timestamp)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

root=$PWD
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
# The settings target saves with fsync: a memory file system keeps each input cheap.
[[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The targets side by side, as many at a time as there are cores (each is one process), so
# that each still runs its full time; the lines come in the targets' order.
run_target() {
  local target=$1 corpus="$work/corpus/$1" log="$work/$1.log"
  mkdir -p "$corpus"
  cp "fuzz/corpus/$target/"* "$corpus/"
  local seeds runs found
  seeds=$(find "$corpus" -type f | wc -l)
  # Run from a directory of its own: libFuzzer may write files into the current one.
  mkdir -p "$work/run-$target"
  if (cd "$work/run-$target" && "$root/build/fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$corpus") >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    found=$(find "$corpus" -type f | wc -l)
    echo "fuzz $target: ok, ${runs:-?} inputs in ${seconds}s, corpus $seeds -> $found" >"$work/$target.result"
  else
    { echo "fuzz $target: FAILED (input kept in $artifacts)"; tail -n 40 "$log"; } >"$work/$target.result"
    return 1
  fi
}

slots=$(nproc)
running=0
for target in "${targets[@]}"; do
  if ((running >= slots)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait || true

status=0
for target in "${targets[@]}"; do
  if [[ -f $work/$target.result ]]; then
    cat "$work/$target.result"
  else
    echo "fuzz $target: FAILED before it ran (see above)"
  fi
  [[ $(head -1 "$work/$target.result" 2>/dev/null) == *": ok, "* ]] || status=1
done
exit "$status"
