#!/usr/bin/env bash
# A table of adapters at open: simulator fault, the line that must follow the
# port selection, and the verdict of `open`. The case's own run is the row
# of an adapter that answers nothing (silent-after=0).
set -u
fail() { echo "adapter_silent_at_open: $*"; exit 1; }
rows=(
  "hangup-after=0|ERROR: the adapter did not answer (jtag_init) !|FAIL"
  "silent-after=2|ERROR: the adapter did not answer (jtag_select_frequency) !|FAIL"
  "text-failed=jtag_select_frequency|WARNING: the adapter refused the JTAG frequency 100000 Hz; it keeps its own frequency|PASS"
)
printf 'pfl_file pf.log\npfl_on\nopen sim\n' > row.jtag
for row in "${rows[@]}"; do
  IFS='|' read -r fault line verdict <<< "$row"
  env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" QV16SIM_OPTIONS="--fault $fault" \
      "$QV16JTAG" -f row.jtag < /dev/null > /dev/null 2> run.err
  after=$(grep -A1 -xF 'JTAG: sim => USB => ATMEL selected.' run.err | sed -n 2p)
  [ "$after" = "$line" ] || fail "$fault: wanted '$line', got: $(cat run.err)"
  [ "$(grep -c 'refused' run.err)" = "$([ "$verdict" = PASS ] && echo 1 || echo 0)" ] ||
    fail "$fault: a refusal named wrongly: $(cat run.err)"
  [ "$(tail -n 1 pf.log)" = "$verdict" ] || fail "$fault: open did not $verdict"
done
exit 0
