#!/usr/bin/env bash
# The same script on the other ports, one row each: the link turns to garbage
# some ten polls into the program funclet's wait (its first poll comes after
# exchange 178 on the USB adapter, counting batches, and after 8244 on the
# 4-wire cable, 24726 on the 2-wire cable, counting the simulator's status
# reads). Each row's standard error must equal its expected_<row>.stderr, its
# PASS/FAIL log the case's. QV16_E2E_UPDATE=1 writes the actual text over the
# expected file.
set -u
fail() { echo "funclet_poll_garbled: $*"; exit 1; }
#   row     port    JTAG_PORT_TYPE  qv16sim options   (- for no JTAG_PORT_TYPE)
rows=(
    "usb    sim     -               --fault flash-busy --fault garbage-after=188"
    "4wire  sim-pp  4W              --fault flash-busy --fault garbage-after=8600"
)
for entry in "${rows[@]}"; do
    read -r row port wiring options <<< "$entry"
    rm -f pfl.txt
    type=()
    [ "$wiring" != - ] && type=(JTAG_PORT_TYPE="$wiring")
    env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" JTAG_PORT_ADDR="$port" "${type[@]}" \
        QV16SIM_OPTIONS="$options" timeout -k 5 120 "$QV16JTAG" -f script.jtag \
        < /dev/null > /dev/null 2> "$row.err"
    status=$?
    [ $status = 1 ] || fail "$row: exit status $status, not the 1 of its FAILs"
    want="$CASE_DIR/expected_$row.stderr"
    if [ "${QV16_E2E_UPDATE:-}" = 1 ]; then
        cp "$row.err" "$want"
    else
        diff -u "$want" "$row.err" || fail "$row: standard error differs (- expected, + actual)"
    fi
    diff -u "$CASE_DIR/expected.files/pfl.txt" pfl.txt || fail "$row: PASS/FAIL log differs"
done
exit 0
