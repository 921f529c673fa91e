#!/usr/bin/env bash
# The adapter hangs up during the reset of the identification. Whether the
# reply of its last exchange still arrives varies, so the exact messages are
# not compared: the identification must report the lost link and its failure,
# every command must still end with a verdict, and the tool must exit cleanly.
set -u
err=.stderr
status=0
want() { grep -q -- "$1" "$err" || { echo "missing in standard error: $1"; status=1; }; }
want 'deviceIdentify HWdeviceID = ZD6410B'
want 'adapter link failed'
want 'RET_ERR(11)'
want 'MSP430_Identify END'
want 'IF at address 0x'
[ "$(grep -c '^\[JTAG CMD PASS\]$' "$err")" -eq 5 ] || { echo "expected five PASS verdicts"; status=1; }
grep -q 'FAIL\]' "$err" && { echo "no command should fail here"; status=1; }
exit $status
