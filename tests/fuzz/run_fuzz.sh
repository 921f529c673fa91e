#!/usr/bin/env bash
# Runs every libFuzzer target of a QV16_FUZZ build for a bounded time, starting
# from its seed corpus (tests/fuzz/corpus/<target>), the targets side by side:
# one per core, up to their number. The growing corpus stays in the build
# folder (<build>/corpus/<target>/), each target's output in
# <build>/<target>.fuzz.log; inputs that fail land in <build>/crashes/<target>/
# and fail the run: each one becomes a fix and a regression input under
# tests/fuzz/corpus/.
set -u
build=${1:?build folder}
seconds=${2:-60}
src=$(cd "$(dirname "$0")" && pwd)
cores=$(nproc 2>/dev/null || echo 1)

run_target() {   # name
  local name=$1 corpus=${1%_fuzz}
  local work="$build/corpus/$corpus" crashes="$build/crashes/$corpus"
  mkdir -p "$work" "$crashes"
  cp -n "$src/corpus/$corpus"/* "$work"/ 2>/dev/null
  "$build/tests/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" "$work" > "$build/$corpus.fuzz.log" 2>&1
}

status=0
names=()
for f in "$src"/*_fuzz.cpp; do
  name=$(basename "$f" .cpp)
  if [ -x "$build/tests/$name" ]; then
    names+=("$name")
  else
    echo "missing $build/tests/$name"; status=1
  fi
done

echo "== ${#names[@]} targets, $seconds s each, up to $cores at a time"
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$cores" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait

for name in "${names[@]}"; do
  corpus=${name%_fuzz}
  crashes="$build/crashes/$corpus"
  echo "== $corpus: $(grep -E '^#[0-9]+' "$build/$corpus.fuzz.log" | tail -n 1)"
  if ls "$crashes"/* >/dev/null 2>&1; then
    echo "!! $corpus: inputs that fail are in $crashes"; status=1
  fi
done
exit $status
