#!/usr/bin/env bash
# Runs every libFuzzer target of a QV16_FUZZ build for a bounded time, starting
# from its seed corpus (tests/fuzz/corpus/<target>). The growing corpus stays in
# the build folder; crashes land in <build>/crashes/<target>/ and fail the run:
# each one becomes a fix and a regression input under tests/fuzz/corpus/.
set -u
build=${1:?build folder}
seconds=${2:-60}
src=$(cd "$(dirname "$0")" && pwd)
status=0
for f in "$src"/*_fuzz.cpp; do
  name=$(basename "$f" .cpp)
  corpus=${name%_fuzz}
  bin="$build/tests/$name"
  [ -x "$bin" ] || { echo "missing $bin"; status=1; continue; }
  work="$build/corpus/$corpus"; crashes="$build/crashes/$corpus"
  mkdir -p "$work" "$crashes"
  cp -n "$src/corpus/$corpus"/* "$work"/ 2>/dev/null
  echo "== $corpus: $seconds s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix="$crashes/" "$work" > "$build/$corpus.fuzz.log" 2>&1
  tail -n 3 "$build/$corpus.fuzz.log"
  if ls "$crashes"/* >/dev/null 2>&1; then
    echo "!! $corpus: inputs that fail are in $crashes"; status=1
  fi
done
exit $status
