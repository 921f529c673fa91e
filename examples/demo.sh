#!/usr/bin/env bash
# Runs the production flow of production.jtag (beside this script) against the
# bundled simulator, shows each step with its PASS/FAIL banner, then the
# PASS/FAIL log and whether the read-back files match blink.hex.
# Usage: bash demo.sh [build folder]   (exit status 0 when all passed)
#   with a build folder (make demo): its qv16jtag and qv16sim, the run in <build>/demo/;
#   without, in a source tree: its build/ likewise;
#   without, anywhere else (a copy of the installed examples folder): the
#   qv16jtag on PATH with the qv16sim beside it (or QV16SIM), the run in demo/
#   beside this script.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ge 1 ] || { [ -f "$here/../CMakeLists.txt" ] && [ -x "$here/../build/qv16jtag" ]; }; then
  build=${1:-$here/../build}
  build=$(cd "$build" 2>/dev/null && pwd) || { echo "demo: no build folder ${1:-$here/../build}; run make first" >&2; exit 1; }
  jtag="$build/qv16jtag"
  export QV16SIM="$build/qv16sim"
  demo="$build/demo"
else
  jtag=$(command -v qv16jtag) || { echo "demo: no qv16jtag on PATH (install it, or name the build folder)" >&2; exit 1; }
  [ -n "${QV16SIM:-}" ] || QV16SIM="$(dirname "$jtag")/qv16sim"
  export QV16SIM
  demo="$here/demo"
fi
if [ ! -x "$jtag" ] || [ ! -x "$QV16SIM" ]; then
  echo "demo: $jtag or $QV16SIM is missing; run make first" >&2
  exit 1
fi

rm -rf "$demo"
if ! mkdir -p "$demo" 2>/dev/null; then
  echo "demo: cannot make $demo; run a copy: cp -r \"$here\" flow && bash flow/demo.sh" >&2
  exit 1
fi
cp "$here/production.jtag" "$here/blink.hex" "$here/blink.txt" "$demo/"
cd "$demo"

echo "== qv16jtag -f production.jtag  (JTAG_PORT_ADDR=sim, in $demo)"
JTAG_PORT_ADDR=sim TMP="$demo" "$jtag" -f production.jtag < /dev/null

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
