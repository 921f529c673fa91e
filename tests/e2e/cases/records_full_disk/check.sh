#!/usr/bin/env bash
set -u
fail() { echo "records_full_disk: $*"; exit 1; }
mkdir -p full
( trap '' XFSZ; ulimit -f 1
  exec env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" JTAG_RESULT_LOG="$PWD/full/records.jsonl" \
      "$QV16JTAG" -f script.jtag ) < /dev/null 2>&1 > /dev/null | cat > run.err
file=full/records.jsonl
size=$(stat -c %s "$file")
[ "$size" -le 1024 ] || fail "the size limit did not hold"
[ "$size" -gt 0 ] && [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" = '\n' ] || fail "the file does not end on a whole line"
jq -e -s 'length >= 2 and all(.[]; .event == "command")' "$file" > /dev/null || fail "not whole records: $(cat "$file")"
# The run made ten records (eight prints, quit, the board): some did not fit.
[ "$(wc -l < "$file")" -lt 10 ] || fail "every record fitted: the limit was not reached"
warning="WARNING: Failed to write result log file \"$PWD/full/records.jsonl\" !"
[ "$(grep -c '^WARNING: Failed to write result log' run.err)" = 1 ] || fail "not one warning: $(cat run.err)"
grep -qxF "$warning" run.err || fail "wrong warning: $(grep WARNING run.err)"
diff <(grep -vxF "$warning" run.err) .stderr > /dev/null || fail "the run printed otherwise: $(diff <(grep -vxF "$warning" run.err) .stderr)"
exit 0
