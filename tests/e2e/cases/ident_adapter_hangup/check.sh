#!/usr/bin/env bash
# The adapter hangs up during the reset of the identification. Whether the
# reply of its last exchange still arrives varies, so the exact messages are
# not compared: the identification must report the lost link and its failure
# and FAIL, the close FAILs (the supply cannot be switched off any more), every
# other command must still end with a PASS, and the tool must exit cleanly.
set -u
err=.stderr
status=0
want() { grep -q -- "$1" "$err" || { echo "missing in standard error: $1"; status=1; }; }
want 'deviceIdentify HWdeviceID = ZD6410B'
want 'adapter link failed'
want 'RET_ERR(11)'
want 'MSP430_Identify END'
want 'ERROR: Identification failed: Could not reset device !'
want 'IF at address 0x'
want 'ERROR: the target supply could not be switched off: the board may still be powered !'
[ "$(grep -c '^\[JTAG CMD PASS\]$' "$err")" -eq 3 ] || { echo "expected three PASS verdicts"; status=1; }
[ "$(tr '\n' ' ' < pf.log)" = "PASS PASS FAIL PASS FAIL " ] || { echo "unexpected PASS/FAIL log"; status=1; }
exit $status
