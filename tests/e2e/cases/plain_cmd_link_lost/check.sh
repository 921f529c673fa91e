#!/usr/bin/env bash
# A table of lost links: the port, the simulator fault that loses it, and the
# verdict of open, which FAILs when the link went during it. Where exactly in
# the identification the loss falls varies, so only what follows the marker
# is compared, exactly: every plain JTAG command FAILs with the one line of
# the lost link; msleep waits on the host on the parallel cable (PASS), while
# the USB adapter's waits FAIL; a pin that no port has is named as such;
# close PASSes and leaves no port open. The case's own run is the first row.
set -u
fail() { echo "plain_cmd_link_lost: $*"; exit 1; }
rows=(
  "sim|hangup-after=128|PASS"      # in the identification
  "sim|hangup-after=0|FAIL"        # at the first exchange of open
  "sim|silent-after=128|PASS"      # silent: given up once, after the link's bound
  "sim-pp|hangup-after=3000|PASS"
  "sim-pp|hangup-after=0|FAIL"
  "sim-pp|silent-after=3000|PASS"
)
lost=$'ERROR: the adapter link was lost !\n[JTAG CMD FAIL]'
expected() {   # msleep's lines
  printf '%s\n' '==== after the loss ' '[JTAG CMD PASS]'
  for _ in 1 2 3 4 5 6 7; do printf '%s\n' "$lost"; done
  printf '%s\n' "$1"
  printf '%s\n' 'ERROR: no pin 9: the pins are 0 to 7 !' '[JTAG CMD FAIL]' '[JTAG CMD PASS]' \
    'ERROR: no JTAG port open: run open first !' '[JTAG CMD FAIL]'
}
# The row's run: standard error in $1, the PASS/FAIL log in pf.log.
check_row() {
  local port=$1 fault=$2 open_verdict=$3 err=$4 wait
  if [ "$port" = sim ]; then wait=$lost; else wait='[JTAG CMD PASS]'; fi
  diff <(expected "$wait") <(sed -n '/^==== after the loss/,$p' "$err") >&2 ||
    fail "$port $fault: the commands after the loss differ (- expected, + actual)"
  [ "$(sed -n 2p pf.log)" = "$open_verdict" ] || fail "$port $fault: open did not $open_verdict: $(cat "$err")"
  [ "$(sed -n 3p pf.log)" = FAIL ] || fail "$port $fault: ident did not FAIL"
}
check_row sim hangup-after=128 PASS .stderr
# The COM port runs of the Windows tests have simulators of the USB adapter only.
for row in "${rows[@]:1}"; do
  IFS='|' read -r port fault verdict <<< "$row"
  [ "$port" = sim-pp ] && [[ ${QV16SIM:-} == *qv16sim_com* ]] && continue
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" QV16SIM_OPTIONS="--fault $fault" \
      JTAG_PORT_ADDR="$port" "$QV16JTAG" -f script.jtag < /dev/null > /dev/null 2> row.err
  check_row "$port" "$fault" "$verdict" row.err
done
exit 0
