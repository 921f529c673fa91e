#!/usr/bin/env bash
# A table of JTAG_FREQUENCY values: the warning each gives (none for a good
# value), the frequency the link log shows was sent last, and a run that works.
set -u
fail() { echo "adapter_frequency_setting: $*"; exit 1; }
log=tmp/korjtaginterface.log
grep -q 'atm_jtag_select_frequency entered: 100000$' "$log" || fail "the default was not sent"
grep 'atm_jtag_select_frequency entered:' "$log" | grep -qv 'entered: 100000$' && fail "another frequency was sent"

printf 'open sim\nir ff\nclose\n' > row.jtag
no_number='is no frequency in Hz (a positive decimal number); 100000 Hz used'
#  value       warning (empty: none)                                                     sent last
rows=(
  "250000|                                                                                 |250000"
  "fast|WARNING: JTAG_FREQUENCY=fast $no_number|100000"
  "0|WARNING: JTAG_FREQUENCY=0 $no_number|100000"
  "-100000|WARNING: JTAG_FREQUENCY=-100000 $no_number|100000"
  "12.5|WARNING: JTAG_FREQUENCY=12.5 $no_number|100000"
  "|WARNING: JTAG_FREQUENCY= $no_number|100000"
  "50000000|WARNING: the adapter refused the JTAG frequency 50000000 Hz; 100000 Hz used|100000"
)
for row in "${rows[@]}"; do
  IFS='|' read -r value warning sent <<< "$row"
  warning=$(echo "$warning" | sed 's/ *$//')
  rm -f "$log"
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" JTAG_FREQUENCY="$value" "$QV16JTAG" -f row.jtag \
      < /dev/null > /dev/null 2> run.err
  grep -qx 'HIL_JTAG_IR(0xff) -> 0x91' run.err || fail "'$value': the run did not work: $(cat run.err)"
  if [ -z "$warning" ]; then
    grep -q WARNING run.err && fail "'$value': unexpected $(grep WARNING run.err)"
  else
    [ "$(grep -c WARNING run.err)" = 1 ] || fail "'$value': not one warning: $(cat run.err)"
    grep -qxF "$warning" run.err || fail "'$value': wrong warning: $(grep WARNING run.err)"
  fi
  last=$(grep 'atm_jtag_select_frequency entered:' "$log" | tail -n 1 | sed 's/.*entered: //')
  [ "$last" = "$sent" ] || fail "'$value': $last sent last, not $sent"
done
exit 0
