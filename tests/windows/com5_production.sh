#!/usr/bin/env bash
# examples/production.jtag run by qv16jtag.exe under wine as on a production
# line: JTAG_PORT_ADDR=COM5, and the prefix's COM5 mapped to the pseudo-terminal
# of a native qv16sim. Every step must PASS, and the read-back files must be
# those of the POSIX build (tests/e2e/cases/production_flow), each line ended
# with CR LF. Usage: com5_production.sh WRAPPER NATIVE-QV16SIM WINEPREFIX
set -u
wrapper=${1:?} native_sim=${2:?} prefix=${3:?}
src=${QV16_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
fail() { echo "com5_production: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qv16com5.XXXXXX")
link=$prefix/dosdevices/com5
trap 'rm -f "$link"; rm -rf "$work"' EXIT
cd "$work" || exit 2
mkdir tmp
cp "$src/examples/production.jtag" "$src/examples/blink.hex" "$src/examples/blink.txt" .

exec {line}< <(exec "$native_sim" < /dev/null)
sim=$!
IFS= read -r -t 20 -u "$line" pty || fail "the simulator did not start"
exec {line}<&-
ln -sfn "$pty" "$link"

env -i PATH="$PATH" HOME="$work" TMP="$work/tmp" JTAG_PORT_ADDR=COM5 \
    timeout -k 5 120 "$wrapper" -f production.jtag < /dev/null > out 2> err
status=$?
timeout 10 tail --pid="$sim" -f /dev/null || kill -KILL "$sim" 2>/dev/null
[ $status = 0 ] || fail "exit status $status: $(tail -n 20 err)"
grep -qix 'JTAG: .*com5 => USB => ATMEL selected.' err || fail "COM5 was not the adapter: $(grep 'JTAG:' err)"
[ "$(grep -c . production.pfl)" = 20 ] && ! grep -qv '^PASS$' production.pfl ||
  fail "not every step PASSed: $(tr '\n' ' ' < production.pfl)"
for f in "$src"/tests/e2e/cases/production_flow/expected.files/*.hex; do
  name=$(basename "$f")
  [ -f "$name" ] || fail "$name was not written"
  [ "$(grep -c $'\r$' "$name")" = "$(wc -l < "$name")" ] || fail "$name has lines without CR LF"
  cmp -s <(tr -d '\r' < "$name") "$f" || fail "$name differs from the POSIX build's"
done
echo "com5_production: every step PASSed over COM5"
