#!/usr/bin/env bash
# A table of JTAG_SUPPLY_SETTLE_MS values (unset for none): the warning each
# gives (none for the default and above), and the settles of open, ident and
# close as the link log shows them: the batches of nothing but adapter waits,
# one per 500 ms of each of the four settles, and their waits added up.
set -u
log=tmp/korjtaginterface.log
# "BATCHES MICROSECONDS" of the batches (from a queue init to its exec)
# holding adapter waits and nothing else.
settle_batches() {
  awk '/ entered: / {
         if ($2 == "atm_jtag_queue_init") { queued = 1; n = us = other = 0 }
         else if ($2 == "atm_jtag_usleep_internal") { us += $4; n++ }
         else if ($2 == "atm_jtag_queue_exec") { if (queued && n > 0 && !other) { batches++; total += us }; queued = 0 }
         else other = 1
       }
       END { print batches + 0, total + 0 }' "$log"
}
fail() { echo "adapter_supply_settle: $*"; exit 1; }
no_time='is no settle time in ms from 1 to 10000; 500 ms used'
below='the target supply is given %s ms to settle, less than the 500 ms default'
#  value     warning (- none; below: below the default)              settle waits us  batches
rows=(
  "unset   |-                                                        |2000000   |4"
  "500     |-                                                        |2000000   |4"
  "50      |below                                                    |200000    |4"
  "1       |below                                                    |4000      |4"
  "1200    |-                                                        |4800000   |12"
  "10000   |-                                                        |40000000  |80"
  "0       |JTAG_SUPPLY_SETTLE_MS=0 $no_time                         |2000000   |4"
  "10001   |JTAG_SUPPLY_SETTLE_MS=10001 $no_time                     |2000000   |4"
  "fast    |JTAG_SUPPLY_SETTLE_MS=fast $no_time                      |2000000   |4"
  "-50     |JTAG_SUPPLY_SETTLE_MS=-50 $no_time                       |2000000   |4"
  "50ms    |JTAG_SUPPLY_SETTLE_MS=50ms $no_time                      |2000000   |4"
  "empty   |JTAG_SUPPLY_SETTLE_MS= $no_time                          |2000000   |4"
)
for row in "${rows[@]}"; do
  IFS='|' read -r value warning waits batches <<< "$row"
  value=$(echo "$value" | sed 's/ *$//')
  warning=$(echo "$warning" | sed 's/ *$//')
  waits=${waits// /}
  settle=()
  case $value in
    unset) ;;
    empty) settle=(JTAG_SUPPLY_SETTLE_MS=) ;;
    *) settle=(JTAG_SUPPLY_SETTLE_MS="$value") ;;
  esac
  case $warning in
    -) ;;
    below) warning="WARNING: JTAG_SUPPLY_SETTLE_MS=$value: $(printf "$below" "$value")" ;;
    *) warning="WARNING: $warning" ;;
  esac
  rm -f "$log"
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" JTAG_EXIT_STATUS=1 "${settle[@]}" "$QV16JTAG" -f script.jtag < /dev/null > /dev/null 2> run.err ||
    fail "'$value': a command FAILed: $(cat run.err)"
  if [ "$warning" = - ]; then
    grep -q WARNING run.err && fail "'$value': unexpected $(grep WARNING run.err)"
  else
    [ "$(grep -c WARNING run.err)" = 1 ] || fail "'$value': not one warning: $(cat run.err)"
    grep -qxF "$warning" run.err || fail "'$value': wrong warning: $(grep WARNING run.err)"
  fi
  got=$(settle_batches)
  [ "$got" = "${batches// /} $waits" ] || fail "'$value': settle batches and waits $got, not ${batches// /} $waits us"
done
exit 0
