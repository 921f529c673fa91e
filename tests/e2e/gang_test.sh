#!/usr/bin/env bash
# examples/gang.sh with four simulated adapters, the third with a stuck flash
# bit: the gang must report exactly that station as FAIL, the others PASS, end
# non-zero, and each station must have written its logs in its own folder.
# The simulators are started here, each on its own pseudo-terminal, and given
# to gang.sh by their paths, as serial ports of real adapters would be.
set -u
src=${QV16_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
sim=${QV16SIM:?QV16SIM must name qv16sim}
: "${QV16JTAG:?QV16JTAG must name qv16jtag}"
work=$(mktemp -d "${TMPDIR:-/tmp}/qv16gang.XXXXXX")
sims=()
cleanup() {
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

ports=()
for fault in "" "" "--fault stuck-bit=C000:1" ""; do
  # The first line a simulator prints is the path of its pseudo-terminal.
  exec {fd}< <(exec "$sim" $fault)
  sims+=($!)
  read -r port <&$fd || { echo "gang: a simulator did not start"; exit 1; }
  ports+=("$port")
done

cd "$work"
bash "$src/examples/gang.sh" -o stations "${ports[@]}" > report.txt
status=$?
fail=0
cat report.txt
[ $status -ne 0 ] || { echo "gang: exit status 0 although a station failed"; fail=1; }
[ "$(wc -l < report.txt)" -eq 4 ] || { echo "gang: not one line per port"; fail=1; }
n=0
for port in "${ports[@]}"; do
  n=$((n + 1))
  want=PASS
  [ $n -eq 3 ] && want=FAIL
  line=$(sed -n "${n}p" report.txt)
  case $line in
    "$want  $port "*) ;;
    *) echo "gang: station $n ($port) should be $want: $line"; fail=1 ;;
  esac
  dir=$(ls -d stations/$n-* 2>/dev/null)
  for f in production.pfl tmp/korjtaginterface.log; do
    [ -s "$dir/$f" ] || { echo "gang: station $n has no $f of its own"; fail=1; }
  done
  pfl_fails=$(grep -c FAIL "$dir/production.pfl")
  if { [ $n -eq 3 ] && [ "$pfl_fails" -eq 0 ]; } || { [ $n -ne 3 ] && [ "$pfl_fails" -ne 0 ]; }; then
    echo "gang: station $n has $pfl_fails FAIL lines in its PASS/FAIL log"; fail=1
  fi
done
exit $fail
