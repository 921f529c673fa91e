#!/usr/bin/env bash
# The Makefile rule of a firmware project is one line, `qv16jtag -p PORT -c
# 'program FILE'`: make goes on when program PASSes and stops when it FAILs.
# A port that does not open FAILs the run with status 1 before anything else
# runs.
set -u
fail() { echo "files_program_command: $*"; exit 1; }
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}")
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
printf 'QV16JTAG = %s\n' "$QV16JTAG" > Makefile
cat >> Makefile <<'RULES'
flash: fw.hex
	$(QV16JTAG) -p $(PORT) -c 'program $<'
	@echo flashed
flash-missing:
	$(QV16JTAG) -p $(PORT) -c 'program missing.hex'
	@echo flashed
RULES

env -i "${envs[@]}" timeout -k 5 120 make -s flash PORT=sim > make.out 2>&1
status=$?
[ $status = 0 ] || fail "make flash: status $status: $(cat make.out)"
grep -qE '^program: fw\.hex: 44 bytes in 4 segments programmed and verified in [0-9]+\.[0-9]{2} s$' make.out ||
  fail "make flash: no line of what program did: $(cat make.out)"
grep -qx flashed make.out || fail "make flash did not go on after program"

env -i "${envs[@]}" timeout -k 5 120 make -s flash-missing PORT=sim > make.out 2>&1
status=$?
[ $status != 0 ] || fail "make flash-missing succeeded: $(cat make.out)"
grep -q flashed make.out && fail "make went on after program FAILed"

# -p with a port that does not open: status 1, and the -c line never runs.
env -i "${envs[@]}" timeout -k 5 120 "$QV16JTAG" -p nosuch -c 'print ran' > run.out 2>&1
status=$?
[ $status = 1 ] || fail "-p nosuch: status $status, not 1"
grep -q ran run.out && fail "-p nosuch: the -c line ran: $(cat run.out)"
exit 0
