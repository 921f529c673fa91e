#!/usr/bin/env bash
# The adapter stops answering early in the identification. Where exactly the
# silence begins depends on how the simulator counts exchanges (batches can
# join when the machine is loaded), so the exact messages are not compared:
# the identification must report the lost link, leave an empty record and
# FAIL, the close FAILs (the supply cannot be switched off any more), every
# other command must still end with a PASS, and the tool must exit cleanly.
set -u
err=.stderr
status=0
want() { grep -q -- "$1" "$err" || { echo "missing in standard error: $1"; status=1; }; }
want 'adapter link failed'
want 'MSP430_Identify START'
want 'string       : ""'
want 'MSP430_Identify END'
want 'ERROR: Identification failed'
want 'Registers END'
want 'ERROR: the target supply could not be switched off: the board may still be powered !'
[ "$(grep -c '^\[JTAG CMD PASS\]$' "$err")" -eq 3 ] || { echo "expected three PASS verdicts"; status=1; }
[ "$(tr '\n' ' ' < pf.log)" = "PASS PASS FAIL PASS FAIL " ] || { echo "unexpected PASS/FAIL log"; status=1; }
exit $status
