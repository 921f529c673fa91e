#!/usr/bin/env bash
# A table of instruction shifts on a chip that captures 0x89: the port, the
# environment, the lines `ir 8` prints and its verdict. The case's own run is
# the first row.
set -u
fail() { echo "plain_cmd_wrong_id: $*"; exit 1; }
rows=(
  "sim||ERROR: wrong JTAG ID 0x89 !|HIL_JTAG_IR(0x08) -> 0x89|FAIL"
  "sim-pp||ERROR: wrong JTAG ID 0x89 !|HIL_JTAG_IR(0x08) -> 0x89|FAIL"
  "sim|JTAG_IGNORE_IR_ID=||HIL_JTAG_IR(0x08) -> 0x91|PASS"
  "sim-pp|JTAG_IGNORE_IR_ID=||HIL_JTAG_IR(0x08) -> 0x91|PASS"
)
for row in "${rows[@]}"; do
  IFS='|' read -r port setting error line verdict <<< "$row"
  # The COM port runs of the Windows tests have simulators of the USB adapter only.
  [ "$port" = sim-pp ] && [[ ${QV16SIM:-} == *qv16sim_com* ]] && continue
  extra=()
  [ -n "$setting" ] && extra=("$setting")
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" QV16SIM_OPTIONS="--fault jtag-id=89" \
      JTAG_PORT_ADDR="$port" "${extra[@]}" "$QV16JTAG" -f script.jtag < /dev/null > /dev/null 2> row.err
  want=$( { [ -n "$error" ] && echo "$error"; echo "$line"; echo "[JTAG CMD $verdict]"; } )
  got=$(sed -n '/^==== ir/,$p' row.err | sed -n '3,/^\[JTAG CMD/p')
  [ "$got" = "$want" ] || fail "$port ${setting:-}: ir printed '$got', wanted '$want'"
  [ "$(tr '\n' ' ' < pf.log)" = "PASS PASS PASS $verdict PASS PASS PASS " ] ||
    fail "$port ${setting:-}: verdicts $(tr '\n' ' ' < pf.log)"
done
exit 0
