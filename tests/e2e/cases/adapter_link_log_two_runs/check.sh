#!/usr/bin/env bash
# The first run reads its commands from one FIFO and writes its messages into
# another, so the script waits for each of its answers by reading, not by
# sleeping. While it holds the link log, a second run writes
# korjtaginterface.<its pid>.log and says so once; the first run's log stays
# whole.
set -u
fail() { echo "adapter_link_log_two_runs: $*"; exit 1; }
mkdir -p shared
mkfifo commands messages
env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/shared" QV16SIM="$QV16SIM" "$QV16JTAG" < commands > /dev/null 2> messages &
first=$!
exec 3> commands 4< messages
until_line() {   # reads the first run's messages up to the line $1
  local line
  while IFS= read -r -t 30 -u 4 line; do [ "${line% }" = "$1" ] && return 0; done   # print ends its words with a blank
  fail "the first run never printed: $1"
}
printf 'open sim\nir ff\nprint first run is open\n' >&3
until_line "first run is open"

env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/shared" QV16SIM="$QV16SIM" "$QV16JTAG" -f script.jtag \
    < /dev/null > /dev/null 2> second.err &
second=$!
wait $second
own="$PWD/shared/korjtaginterface.$second.log"
grep -qxF "WARNING: link log $PWD/shared/korjtaginterface.log is held by another run; this run writes $own" second.err ||
  fail "no note of the second run's own file: $(cat second.err)"
[ "$(grep -c WARNING second.err)" = 1 ] || fail "more than one warning: $(cat second.err)"
grep -qx 'HIL_JTAG_IR(0xff) -> 0x91' second.err || fail "the second run did not work: $(cat second.err)"
[ -f "$own" ] || fail "no $own"
head -c 12 "$own" | grep -qx '\[00000000\]: ' || fail "the second run's log does not start at [00000000]"
grep -q 'atm_jtag_close returns 0' "$own" || fail "the second run's log lacks its close"

printf 'dr 10 1234\nprint first run goes on\n' >&3
until_line "first run goes on"
printf 'close\nquit\n' >&3
exec 3>&-
cat <&4 > /dev/null
wait $first
log=shared/korjtaginterface.log
head -c 12 "$log" | grep -qx '\[00000000\]: ' || fail "the first run's log lost its start"
[ "$(tr -dc '\000' < "$log" | wc -c)" = 0 ] || fail "NUL bytes in the first run's log"
grep -q 'atm_jtag_shift_DR entered: 16, 4660' "$log" || fail "the first run's later trace is missing"
grep -q 'atm_jtag_close returns 0' "$log" || fail "the first run's log lacks its close"
if grep -v '^\[[0-9]\{8\}\]: ' "$log" | grep -q .; then fail "a line of the first run's log is not stamped"; fi
exit 0
