#!/usr/bin/env bash
# The first run reads its commands from one FIFO and writes its messages into
# another, so the script waits for each of its answers by reading, not by
# sleeping. The case's own run of script.jtag found the file free; here the
# same script runs while the first run holds the file.
set -u
fail() { echo "console_pass_fail_log_two_runs: $*"; exit 1; }
run_second() {   # standard error of the second run into second.err
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" "$QV16JTAG" -f script.jtag \
      < /dev/null > /dev/null 2> second.err
}
mkfifo commands messages
env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" "$QV16JTAG" < commands > /dev/null 2> messages &
first=$!
exec 3> commands 4< messages
until_line() {   # reads the first run's messages up to the line $1
  local line
  while IFS= read -r -t 60 -u 4 line; do [ "${line% }" = "$1" ] && return 0; done   # print ends its words with a blank
  fail "the first run never printed: $1"
}
printf 'pfl_file shared.log\npfl_on\nprint first run holds the log\n' >&3
until_line "first run holds the log"

run_second
grep -qxF 'ERROR: PASS/FAIL log file "shared.log" is held by another run !' second.err ||
  fail "no word of the held file: $(cat second.err)"
[ "$(grep -c '^\[JTAG CMD FAIL\]' second.err)" = 2 ] || fail "the second run's pfl_on did not FAIL: $(cat second.err)"

printf 'nosuch\nprint first run goes on\n' >&3
until_line "first run goes on"
printf 'pfl_off\nquit\n' >&3
exec 3>&-
cat <&4 > /dev/null
wait $first
[ "$(tr -d '\r' < shared.log | tr '\n' ' ')" = "PASS PASS FAIL PASS " ] ||
  fail "the first run's log is not whole: $(cat shared.log)"

run_second
grep -q 'held by another run' second.err && fail "the file is still held after the first run: $(cat second.err)"
[ "$(tr -d '\r' < shared.log | tr '\n' ' ')" = "PASS PASS FAIL " ] || fail "a later run did not take the file: $(cat shared.log)"
exit 0
