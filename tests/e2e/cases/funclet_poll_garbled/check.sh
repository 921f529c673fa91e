#!/usr/bin/env bash
# The same script on the parallel cable, one row per wiring: the faults hit
# the program funclet's poll some ten polls in (the first poll of the wait
# comes after exchange 8244 in 4-wire form, 24726 in 2-wire form, counting
# the simulator's status reads). Each row's standard error must equal its
# expected_<row>.stderr, its PASS/FAIL log the case's. QV16_E2E_UPDATE=1
# writes the actual text over the expected file.
set -u
fail() { echo "funclet_poll_garbled: $*"; exit 1; }
#   row     JTAG_PORT_TYPE  qv16sim options
rows=(
    "4wire  4W              --fault flash-busy --fault garbage-after=8600"
    "2wire  2W              --wires 2 --fault flash-busy --fault garbage-after=25700"
)
for entry in "${rows[@]}"; do
    read -r row wiring options <<< "$entry"
    rm -f pfl.txt
    env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" JTAG_PORT_ADDR=sim-pp \
        JTAG_PORT_TYPE="$wiring" QV16SIM_OPTIONS="$options" timeout -k 5 120 "$QV16JTAG" -f script.jtag \
        < /dev/null > /dev/null 2> "$row.err" || fail "$row: exit status $?"
    want="$CASE_DIR/expected_$row.stderr"
    if [ "${QV16_E2E_UPDATE:-}" = 1 ]; then
        cp "$row.err" "$want"
    else
        diff -u "$want" "$row.err" || fail "$row: standard error differs (- expected, + actual)"
    fi
    diff -u "$CASE_DIR/expected.files/pfl.txt" pfl.txt || fail "$row: PASS/FAIL log differs"
done
exit 0
