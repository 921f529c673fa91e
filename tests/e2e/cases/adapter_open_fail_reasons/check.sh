#!/usr/bin/env bash
# A table of failed opens: environment, port, and the reason line that must
# follow "ERROR: JTAG Port initialization failed !". No row may leave a process
# behind.
set -u
fail() { echo "adapter_open_fail_reasons: $*"; exit 1; }
run() {   # port, then NAME=value settings; standard error into run.err
  local port=$1; shift
  printf 'open %s\nclose\n' "$port" > row.jtag
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" "$@" "$QV16JTAG" -f row.jtag \
      < /dev/null > /dev/null 2> run.err
}
expect_reason() {   # reason line
  grep -qxF "ERROR: JTAG Port initialization failed !" run.err || fail "no failed open: $(cat run.err)"
  [ "$(grep -A1 -xF "ERROR: JTAG Port initialization failed !" run.err | tail -n 1)" = "$1" ] ||
    fail "wanted '$1' after the failure, got: $(cat run.err)"
}

printf 'not a program\n' > plain
chmod 0644 plain
for port in sim sim-pp; do
  run "$port" QV16SIM="$PWD/plain"
  expect_reason "ERROR: simulator $PWD/plain is not executable (Permission denied) !"
  run "$port" QV16SIM_OPTIONS=--no-such-option
  expect_reason "ERROR: simulator $QV16SIM ended before it was ready !"
done

# A port held by another program: a simulator's line, locked by flock(1).
mkfifo sim.out
"$QV16SIM" > sim.out &
sim=$!
exec 5< sim.out
IFS= read -r -t 20 -u 5 pty || fail "the simulator printed no line"
flock -n "$pty" bash -c "$(declare -f run); run '$pty'"
expect_reason "ERROR: $pty: held by another program !"
kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null
exec 5<&-

# A wrapper script whose simulator never answers: the start times out after
# 10 s, and what the wrapper started ends with it.
cat > wrapper.sh <<'WRAPPER'
#!/bin/sh
tail -f /dev/null &
echo $! > grandchild.pid
wait
WRAPPER
chmod +x wrapper.sh
run sim QV16SIM="$PWD/wrapper.sh"
expect_reason "ERROR: simulator $PWD/wrapper.sh gave no pseudo-terminal within 10 s !"
grandchild=$(cat grandchild.pid)
timeout 10 tail --pid="$grandchild" -f /dev/null || fail "the wrapper's child $grandchild outlived the failed start"
exit 0
