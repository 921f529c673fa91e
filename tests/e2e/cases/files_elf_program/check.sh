#!/usr/bin/env bash
# The code and its PSA values come from the compiler, so the transcript is not
# compared whole: pf.log (expected.files) pins every verdict, and here the one
# FAIL (verify_file changed.elf) must be a verification mismatch, error 28,
# with no other library error in the run.
set -eu
[ "$(grep -c '^RET_ERR' .stderr)" = 1 ]
grep -A1 -x 'RET_ERR(28)' .stderr | tail -n 1 | grep -qx 'ERROR: File verify failed !'
grep -qx 'Reading Memory: \[0xfffe\] =  0x8000' .stderr   # the reset vector points at the code

# The one-line Makefile rule on the compiler's ELF file: program erases the
# pages it needs on a fresh chip, programs and verifies, and says so.
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}")
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
env -i "${envs[@]}" timeout -k 5 120 "$QV16JTAG" -q -p sim -c 'program app.elf' -c 'verify_file app.hex' > rule.out 2>&1
grep -qE '^program: app\.elf: [0-9,]+ bytes in 2 segments programmed and verified in [0-9]+\.[0-9]{2} s$' rule.out
grep -qE '^verify_file: app\.hex: ' rule.out
