#!/usr/bin/env bash
# Where exactly the hang-up falls depends on how the simulator counts
# exchanges (batches can join when the machine is loaded), so the messages are
# checked, not the whole transcript: every "setInstrLoad failed" is followed by
# the lost link, and the flash commands FAIL.
set -u
err=.stderr
fail() { echo "adapter_link_lost: $*"; exit 1; }
[ "$(grep -cxF 'ERROR: setInstrLoad failed' "$err")" -ge 1 ] || fail "no setInstrLoad failure"
if grep -A1 -xF 'ERROR: setInstrLoad failed' "$err" | grep -v -e '^--$' -e '^ERROR: setInstrLoad failed$' |
   grep -vqxF 'ERROR: the adapter link was lost !'; then
  fail "a setInstrLoad failure without the lost link"
fi
[ "$(grep -cxF 'ERROR: the adapter link was lost !' "$err")" = "$(grep -cxF 'ERROR: setInstrLoad failed' "$err")" ] ||
  fail "not one lost-link line per setInstrLoad failure"
[ "$(sed -n 4,5p pf.log | tr '\n' ' ')" = "FAIL FAIL " ] || fail "the erase commands did not FAIL: $(cat pf.log)"
exit 0
