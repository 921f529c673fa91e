#!/usr/bin/env bash
# Checks tmp/korjtaginterface.log of the run, then of two more runs.
set -u
log=tmp/korjtaginterface.log
fail() { echo "adapter_link_log: $*"; exit 1; }

[ -f "$log" ] || fail "no link log"
head -c 12 "$log" | grep -qx '\[00000000\]: ' || fail "first stamp is not [00000000]: $(head -n 1 "$log")"
grep -qx '\[[0-9]\{8\}\]: atm_jtag_shift_IR entered: 8, 255' "$log" || fail "no IR entered line"
grep -qx '\[[0-9]\{8\}\]: atm_jtag_shift_IR returns 0' "$log" || fail "no IR returns line"
grep -qx '\[[0-9]\{8\}\]: atm_jtag_shift_DR entered: 16, 43690' "$log" || fail "no DR entered line"
grep -qx '\[[0-9]\{8\}\]: atm_jtag_close returns 0' "$log" || fail "no close line"
# File modes are POSIX's; on Windows the log's DACL grants its owner alone.
if [ "${QV16_E2E_OS:-posix}" != windows ]; then
    [ "$(stat -c %a "$log")" = 600 ] || fail "mode is $(stat -c %a "$log"), not 600"
fi
# Every line is stamped but the one the exchange failure prints unstamped.
if grep -v '^\[[0-9]\{8\}\]: ' "$log" | grep -qv '^SendRecv/Command failed\.$'; then
    fail "unstamped line: $(grep -v '^\[[0-9]\{8\}\]: ' "$log" | head -n 1)"
fi

run() { env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" "$QV16JTAG" -f "$1" < /dev/null > /dev/null 2>&1; }

printf 'print no adapter here\n' > no_adapter.jtag
before=$(md5sum < "$log")
run no_adapter.jtag
[ "$(md5sum < "$log")" = "$before" ] || fail "a run without the adapter changed the log"

printf 'open sim\nclose\n' > again.jtag
run again.jtag
grep -q 'atm_jtag_shift_IR' "$log" && fail "the next USB run did not truncate the log"
head -c 12 "$log" | grep -qx '\[00000000\]: ' || fail "second run does not start at [00000000]"
exit 0
