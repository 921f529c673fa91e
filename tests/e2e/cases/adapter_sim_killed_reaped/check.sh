#!/usr/bin/env bash
# The tool reads its commands from one FIFO and writes its messages into
# another, so each step waits for an answer by reading, not by sleeping.
set -u
fail() { echo "adapter_sim_killed_reaped: $*"; exit 1; }
mkfifo commands messages
env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" "$QV16JTAG" < commands > /dev/null 2> messages &
tool=$!
exec 3> commands 4< messages
until_line() {   # reads the tool's messages up to the line $1 (print ends with a blank)
  local line
  while IFS= read -r -t 30 -u 4 line; do [ "${line% }" = "$1" ] && return 0; done
  fail "the tool never printed: $1"
}
printf 'open sim\nprint opened\n' >&3
until_line opened
sim=$(cat /proc/$tool/task/*/children 2>/dev/null | tr ' ' '\n' | grep . | head -n 1)
[ -n "$sim" ] || fail "no simulator child"
grep -q qv16sim /proc/$sim/cmdline || fail "child $sim is not qv16sim"
kill -KILL "$sim"
# kill -0, which tail --pid uses, still finds a zombie: this ends only once the
# tool has reaped its child.
timeout 10 tail --pid="$sim" -s 0.05 -f /dev/null || fail "qv16sim $sim was not reaped"
printf 'open sim\nir ff\nprint opened again\nclose\nquit\n' >&3
until_line "opened again"
exec 3>&-
cat <&4 > rest
wait "$tool" || fail "the tool did not end cleanly"
exit 0
