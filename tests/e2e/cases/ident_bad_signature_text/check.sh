#!/usr/bin/env bash
# No number was taken, no file written, and no record names a device.
set -u
fail() { echo "ident_bad_signature_text: $*"; exit 1; }
[ "$(cat serial.txt)" = 1000 ] || fail "prog_serial took a number: $(cat serial.txt)"
[ ! -e out.hex ] || fail "read_file wrote out.hex"
[ "$(jq -r 'select(.device != null) | .command' records.jsonl)" = "" ] || fail "a record names a device"
# A signature of 17 digits is refused whole, not cut to its first 16.
printf 'open sim\nident\nquit\n' > long.jtag
env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" SIGNATURE_6410B=0x0123456789abcdef7 \
    "$QV16JTAG" -f long.jtag < /dev/null > /dev/null 2> long.err
grep -qxF 'ERROR: Invalid signature env variable content !' long.err || fail "17 digits taken: $(cat long.err)"
exit 0
