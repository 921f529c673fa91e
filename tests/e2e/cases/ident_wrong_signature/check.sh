#!/usr/bin/env bash
# The locked run wrote no file of zeros. Then a run whose first simulator
# requires another signature than the tool's and whose second (after close and
# open) takes the tool's own: the memory port is locked after the first ident
# and open after the second.
set -u
fail() { echo "ident_wrong_signature: $*"; exit 1; }
[ ! -e out.hex ] || fail "read_file wrote a file from a locked chip"
ls .qv16* out.hex.* 2>/dev/null | grep -q . && fail "read_file left a file behind: $(ls -a)"
# A Windows simulator cannot be wrapped by a script.
[ "${QV16_E2E_OS:-posix}" = windows ] && exit 0
cat > sim.sh <<SIM
#!/usr/bin/env bash
if [ -e started ]; then exec "$QV16SIM" "\$@"; fi
touch started
exec "$QV16SIM" "\$@" --signature 0123456789ABCDEF
SIM
chmod +x sim.sh
printf 'pfl_file lift.log\npfl_on\nopen sim\nident\nrmem 1000 1\nclose\nopen sim\nident\nwmem 1000 1234 1\nrmem 1000 1\nclose\n' > lift.jtag
env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$PWD/sim.sh" "$QV16JTAG" -f lift.jtag \
    < /dev/null > /dev/null 2> lift.err
[ "$(tr '\n' ' ' < lift.log)" = "PASS PASS FAIL FAIL PASS PASS PASS PASS PASS PASS " ] ||
  fail "unexpected verdicts: $(tr '\n' ' ' < lift.log); $(cat lift.err)"
[ "$(grep -c 'The memory port is locked' lift.err)" = 1 ] || fail "not one locked refusal: $(cat lift.err)"
grep -qxF 'Reading Memory: [0x1000] =  0x1234' lift.err || fail "the lifted port did not read back: $(cat lift.err)"
exit 0
