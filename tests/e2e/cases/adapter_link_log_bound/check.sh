#!/usr/bin/env bash
# At most 16384 bytes, stamped lines, and the line that says the log stopped
# once, at its end.
set -u
log=tmp/korjtaginterface.log
fail() { echo "adapter_link_log_bound: $*"; exit 1; }
[ -f "$log" ] || fail "no link log"
size=$(stat -c %s "$log")
[ "$size" -le 16384 ] || fail "$size bytes, more than 16384"
[ "$size" -ge 15000 ] || fail "only $size bytes: stopped too early"
last='Link log stopped at its bound of 16384 bytes (JTAG_LINK_LOG_MAX).'
tail -n 1 "$log" | grep -qx "\[[0-9]\{8\}\]: $last" || fail "last line: $(tail -n 1 "$log")"
[ "$(grep -c "$last" "$log")" = 1 ] || fail "the stop line is not there once"
head -c 12 "$log" | grep -qx '\[00000000\]: ' || fail "first stamp is not [00000000]"
exit 0
