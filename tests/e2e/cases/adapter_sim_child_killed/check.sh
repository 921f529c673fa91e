#!/usr/bin/env bash
# Starts the tool on a prompt that stays open, lets it open "sim", kills it
# with SIGKILL and checks that its qv16sim child is gone soon after.
set -u
fail() { echo "adapter_sim_child_killed: $*"; exit 1; }
mkfifo prompt
env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" "$QV16JTAG" < prompt > out 2>&1 &
tool=$!
exec 3> prompt
echo "open sim" >&3
echo "print opened" >&3
# The tool prints "opened" once the simulator is up; bounded by timeout.
timeout 20 bash -c 'until grep -q "opened" out; do sleep 0.05; done' || fail "the tool did not open sim: $(cat out)"
sim=$(cat /proc/$tool/task/*/children 2>/dev/null | tr ' ' '\n' | grep . | head -n 1)
[ -n "$sim" ] || fail "no simulator child"
grep -q qv16sim /proc/$sim/cmdline || fail "child $sim is not qv16sim"
kill -KILL "$tool"
wait "$tool" 2>/dev/null
exec 3>&-
timeout 10 tail --pid="$sim" -f /dev/null || fail "qv16sim $sim outlived the killed tool"
exit 0
