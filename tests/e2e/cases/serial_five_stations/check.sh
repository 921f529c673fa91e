#!/usr/bin/env bash
# Five stations at once, each with its own simulator, take their serials from
# the one counter file: five distinct numbers, 1000 to 1004, each written into
# its board, and the counter at 1005.
set -u
fail() { echo "serial_five_stations: $*"; exit 1; }
printf 'open sim\nident\nserial_file counter\nprog_serial 1000\nrmemb 1000 4\nquit\n' > station.jtag
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}" JTAG_RESULT_LOG=records.jsonl)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS QV16_E2E_SIM_STATS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
pids=()
for n in 1 2 3 4 5; do
  env -i "${envs[@]}" JTAG_STATION="$n" timeout -k 5 200 "$QV16JTAG" -f station.jtag \
      < /dev/null > /dev/null 2> "station-$n.err" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "a station ended with status $?"; done
[ "$(cat counter)" = 1005 ] || fail "counter $(cat counter), expected 1005"
taken=$(jq -r 'select(.event == "board") | .serial' records.jsonl | sort -n | tr '\n' ' ')
[ "$taken" = "1000 1001 1002 1003 1004 " ] || fail "the boards' serials: $taken"
for n in 1 2 3 4 5; do
  serial=$(jq -r "select(.event == \"board\" and .station == \"$n\") | .serial" records.jsonl)
  low=$(printf '0x%04x' "$serial")
  grep -qxF "Reading Memory: [0x1000] =  $low" "station-$n.err" || fail "station $n: serial $serial not in its board"
done
exit 0
