#!/usr/bin/env bash
# A table of chips and adapters that answer but do not do what was asked: the
# port, the simulator fault, a setting, the command, the lines it prints (";"
# between them) and its verdict. Each row runs the case's script with its
# port, fault, setting and command.
set -u
fail() { echo "plain_cmd_faults: $*"; exit 1; }
rows=(
  "sim|jtag-id=89||ir 8|ERROR: wrong JTAG ID 0x89 !;HIL_JTAG_IR(0x08) -> 0x89|FAIL"
  "sim-pp|jtag-id=89||ir 8|ERROR: wrong JTAG ID 0x89 !;HIL_JTAG_IR(0x08) -> 0x89|FAIL"
  "sim|jtag-id=89|JTAG_IGNORE_IR_ID=|ir 8|HIL_JTAG_IR(0x08) -> 0x91|PASS"
  "sim-pp|jtag-id=89|JTAG_IGNORE_IR_ID=|ir 8|HIL_JTAG_IR(0x08) -> 0x91|PASS"
  "sim|jtag-id=89||tap_reset||PASS"
  "sim|jtag-id=89||dr 10 1234|HIL_JTAG_DR(0x1234) -> 0x091a [16 BITS]|PASS"
  "sim|text-failed=jtag_reset||tap_reset|ERROR: TAP reset failed !|FAIL"
  "sim|text-failed=jtag_reset||tst_reset|ERROR: TST reset failed !|FAIL"
)
for row in "${rows[@]}"; do
  IFS='|' read -r port fault setting command lines verdict <<< "$row"
  # The COM port runs of the Windows tests have simulators of the USB adapter only.
  [ "$port" = sim-pp ] && [[ ${QV16SIM:-} == *qv16sim_com* ]] && continue
  sed -e "s/^print ==== ir 8\$/print ==== $command/" -e "s/^ir 8\$/$command/" script.jtag > row.jtag
  extra=()
  [ -n "$setting" ] && extra=("$setting")
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" QV16SIM_OPTIONS="--fault $fault" \
      JTAG_PORT_ADDR="$port" "${extra[@]}" "$QV16JTAG" -f row.jtag < /dev/null > /dev/null 2> row.err
  want=$( { [ -n "$lines" ] && tr ';' '\n' <<< "$lines"; echo "[JTAG CMD $verdict]"; } )
  # What follows the print's banner, up to the command's own.
  got=$(awk -v mark="==== $command" 'f == 2 { print; if (/^\[JTAG CMD/) exit }
                                      f == 1 { f = 2 }
                                      index($0, mark) == 1 { f = 1 }' row.err)
  [ "$got" = "$want" ] || fail "$port $fault ${setting:-}: $command printed '$got', wanted '$want'"
  [ "$(tr '\n' ' ' < pf.log)" = "PASS PASS PASS $verdict PASS " ] ||
    fail "$port $fault ${setting:-}: $command: verdicts $(tr '\n' ' ' < pf.log)"
done
exit 0
