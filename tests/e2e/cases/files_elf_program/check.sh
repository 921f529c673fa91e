#!/usr/bin/env bash
# The code and its PSA values come from the compiler, so the transcript is not
# compared whole: pf.log (expected.files) pins every verdict, and here the one
# FAIL (verify_file changed.elf) must be a verification mismatch, error 28,
# with no other library error in the run.
set -eu
[ "$(grep -c '^RET_ERR' .stderr)" = 1 ]
grep -A1 -x 'RET_ERR(28)' .stderr | tail -n 1 | grep -qx 'ERROR: File verify failed !'
grep -qx 'Reading Memory: \[0xfffe\] =  0x8000' .stderr   # the reset vector points at the code
