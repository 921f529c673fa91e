#!/usr/bin/env bash
# make demo: runs the production flow of examples/production.jtag against the
# bundled simulator in <build>/demo/, shows each step with its PASS/FAIL banner,
# then the PASS/FAIL log and whether the read-back files match blink.hex.
# Usage: bash examples/demo.sh [build folder]   (exit status 0 when all passed)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build="$root/$build" ;; esac
jtag="$build/qv16jtag"
if [ ! -x "$jtag" ] || [ ! -x "$build/qv16sim" ]; then
  echo "demo: $jtag or $build/qv16sim is missing; run make first" >&2
  exit 1
fi

demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$root/examples/production.jtag" "$root/examples/blink.hex" "$root/examples/blink.txt" "$demo/"
cd "$demo"

echo "== qv16jtag -f production.jtag  (JTAG_PORT_ADDR=sim, in $demo)"
JTAG_PORT_ADDR=sim QV16SIM="$build/qv16sim" TMP="$demo" "$jtag" -f production.jtag < /dev/null

# Every command from pfl_on up to pfl_off has one line in the log, in order.
commands() {
  sed -n '/^pfl_on/,/^pfl_off/p' production.jtag | grep -v -e '^#' -e '^[[:space:]]*$' -e '^pfl_off'
}
echo
echo "== PASS/FAIL log ($demo/production.pfl)"
if [ ! -f production.pfl ]; then
  echo "demo: no PASS/FAIL log was written" >&2
  exit 1
fi
paste -d '\t' production.pfl <(commands) | awk -F '\t' '$2 !~ /^print / { printf "  %-4s  %s\n", $1, $2 }'

status=0
grep -q FAIL production.pfl && status=1
[ "$(wc -l < production.pfl)" -eq "$(commands | wc -l)" ] || status=1

# read_file writes records of 16 bytes from the start address, as blink.hex
# holds them, so every read-back record must be a line of blink.hex.
echo
echo "== read-back compared with blink.hex"
for f in readback_code.hex readback_vectors.hex readback_info.hex readback_ram.hex; do
  if [ -f "$f" ] && grep -q '^:..[0-9A-F]\{4\}00' "$f" && ! grep -v -x -F -f blink.hex "$f" > /dev/null; then
    echo "  same  $f"
  else
    echo "  DIFF  $f"
    status=1
  fi
done
echo
[ $status -eq 0 ] && echo "== demo: all steps PASS" || echo "== demo: some steps FAILED"
exit $status
