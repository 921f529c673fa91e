#!/usr/bin/env bash
# qv16jtag --gang with four stations, as on a line:
#   - one station's board fails (its flash has a stuck bit, or on Windows its
#     port answers nothing): exactly that station FAILs, the others PASS, the
#     summary counts them and the exit status is 1; each station has its logs
#     in its own folder;
#   - four good boards: four PASS lines, "gang: 4 PASS, 0 FAIL", status 0, and
#     the first run's folder is still there beside the second's;
#   - serial numbers from a counter file beside the script: four distinct
#     ones, on the stations' lines as in their board records, also with
#     JTAG_STATION set (stations NAME-1, NAME-2, ...); no station is given a
#     file that an earlier run left beside the script; every station's
#     records are of a run of their own, also across two gangs;
#   - usage errors, and JTAG_SERIAL set (one board's number), exit 2 and
#     start nothing.
# On POSIX the faulted run's simulators are started here, each on its own
# pseudo-terminal, and handed to the gang by their paths as serial ports of
# real adapters would be; under wine (QV16_E2E_OS=windows) every good station
# opens `sim`, which starts its own qv16sim.exe.
set -u
src=${QV16_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${QV16SIM:?QV16SIM must name qv16sim}"
jtag=${QV16JTAG:?QV16JTAG must name qv16jtag}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv16gang.XXXXXX")
sims=()
cleanup() {
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
bad() { echo "gang: $*"; fail=1; }

if [ "${QV16_E2E_OS:-}" = windows ]; then
  ports=(sim sim COM250 sim)   # COM250: no such port, the open FAILs
else
  ports=()
  for fault in "" "" "--fault stuck-bit=C000:1" ""; do
    # The first line a simulator prints is the path of its pseudo-terminal.
    exec {fd}< <(exec "$QV16SIM" $fault)
    sims+=($!)
    read -r port <&$fd || { echo "gang: a simulator did not start"; exit 1; }
    ports+=("$port")
  done
fi

# Runs a gang in $work with the ports of "$@"; its report in report.txt.
gang() {
  local IFS=,
  (cd "$work" && "$jtag" --gang "$*" -f "$src/examples/production.jtag" > report.txt 2>&1)
}

# check_report STATUS WANTED-STATUS VERDICT...: the report has one line per
# station with its port, verdict, seconds and serial, and the summary.
check_report() {
  local status=$1 want_status=$2 passes=0 fails=0 n=0 v line
  shift 2
  cat "$work/report.txt"
  [ "$status" -eq "$want_status" ] || bad "exit status $status, not $want_status"
  for v in "$@"; do
    n=$((n + 1))
    line=$(grep "^station $n " "$work/report.txt")
    [[ $line =~ ^station\ $n\ +${ports[$((n - 1))]}\ +$v\ +[0-9]+\.[0-9]\ s\ +serial\  ]] ||
      bad "station $n should be $v: $line"
    [ "$v" = PASS ] && passes=$((passes + 1)) || fails=$((fails + 1))
  done
  [ "$(grep -c '^station ' "$work/report.txt")" -eq $n ] || bad "not one line per station"
  grep -Eq "^gang: $passes PASS, $fails FAIL in [0-9]+\.[0-9] s$" "$work/report.txt" || bad "no summary of $passes PASS, $fails FAIL"
}

gang "${ports[@]}"
check_report $? 1 PASS PASS FAIL PASS
first=$(ls -d "$work"/gang-*)
[ "$(echo "$first" | wc -l)" -eq 1 ] || bad "not one run folder: $first"
for n in 1 2 3 4; do
  dir=$first/station-$n
  for f in production.pfl korjtaginterface.log qv16jtag.out; do
    [ -s "$dir/$f" ] || bad "station $n has no $f of its own"
  done
  pfl_fails=$(grep -c FAIL "$dir/production.pfl")
  if { [ $n -eq 3 ] && [ "$pfl_fails" -eq 0 ]; } || { [ $n -ne 3 ] && [ "$pfl_fails" -ne 0 ]; }; then
    bad "station $n has $pfl_fails FAIL lines in its PASS/FAIL log"
  fi
done

ports=(sim sim sim sim)
gang "${ports[@]}"
check_report $? 0 PASS PASS PASS PASS
[ "$(ls -d "$work"/gang-* | wc -l)" -eq 2 ] || bad "the earlier run's folder is gone: $(ls "$work")"
[ -s "$first/station-3/production.pfl" ] || bad "the earlier run's station 3 lost its log"

# Serial numbers from a counter file beside the script, with the records in
# one relative JTAG_RESULT_LOG and JTAG_STATION set: the stations are line-1
# to line-4, four distinct numbers, each on its station's line and in its
# board record, the one counter advanced by four and never copied into a
# station's folder. What an earlier run left beside the script (read-back
# file, logs, records, the counter's lock and temporary, a station's output)
# reaches no station; each station's records carry a run of their own.
mkdir "$work/serial"
printf '1000\n' > "$work/serial/counter.txt"
printf 'pfl_file run.pfl\npfl_on\nlog_file "run log.txt"\nlog_on\nopen sim\nident\nserial_file counter.txt\nprog_serial 1a00 4\nread_file 1a00 2 readback.hex\nclose\nquit\n' > "$work/serial/serial.jtag"
stale=(readback.hex run.pfl "run log.txt" counter.txt.lock counter.txt.tmp results.jsonl qv16jtag.out
       korjtaginterface.log korjtaginterface.4242.log)
for f in "${stale[@]}"; do echo "left by an earlier run" > "$work/serial/$f"; done
echo "kept" > "$work/serial/notes.txt"
(cd "$work" && JTAG_STATION=line JTAG_RESULT_LOG=results.jsonl "$jtag" --gang sim,sim,sim,sim -f serial/serial.jtag > report.txt 2>&1)
status=$?
cat "$work/report.txt"
[ $status -eq 0 ] || bad "the serial gang exited $status"
shown=$(sed -n 's/^station \([1-4]\) .* PASS .* serial \([0-9]*\)$/line-\1 \2/p' "$work/report.txt" | sort)
[ "$(cut -d' ' -f2 <<<"$shown" | sort | tr '\n' ' ')" = "1000 1001 1002 1003 " ] || bad "serials shown: $shown"
records() {   # the board records' stations and serials, or, with "runs", how many runs the records show
  python3 -c '
import json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
if sys.argv[2] == "runs":
    print(len({r["run"] for r in records}))
for r in records:
    if r["event"] == "board" and sys.argv[2] == "boards":
        print(r["station"], r["serial"])' "$work/results.jsonl" "$1"
}
recorded=$(records boards | sort)
[ "$recorded" = "$shown" ] || bad "the board records say"$'\n'"$recorded"$'\n'"the lines say"$'\n'"$shown"
[ "$(records runs)" = 4 ] || bad "the records of four stations show $(records runs) runs"
[ "$(tr -d '\r\n ' < "$work/serial/counter.txt")" = 1004 ] || bad "counter: $(cat "$work/serial/counter.txt")"
ls "$work"/gang-*/station-*/counter.txt 2>/dev/null && bad "a station has a copy of the counter file"
grep -l "left by an earlier run" "$work"/gang-*/station-*/* 2>/dev/null && bad "a station got a file an earlier run wrote"
for n in 1 2 3 4; do
  [ -s "$work"/gang-*/station-$n/readback.hex ] && [ -s "$work"/gang-*/station-$n/run.pfl ] &&
    [ "$(cat "$work"/gang-*/station-$n/notes.txt)" = kept ] || bad "station $n lacks its own files: $(ls "$work"/gang-*/station-$n)"
done
rm -rf "$work"/gang-*
# A second gang on the same records file: its runs are new ones; a gang of one says so.
(cd "$work" && JTAG_STATION=line JTAG_RESULT_LOG=results.jsonl "$jtag" --gang sim -f serial/serial.jtag > report.txt 2>&1)
cat "$work/report.txt"
grep -q "^gang: 1 station in gang-" "$work/report.txt" || bad "a gang of one: $(head -1 "$work/report.txt")"
grep -Eq "^station 1 +sim +PASS .* serial 1004$" "$work/report.txt" || bad "the gang of one's line"
[ "$(records runs)" = 5 ] || bad "the records of two gangs show $(records runs) runs, not 5"
rm -rf "$work"/gang-*

# Usage errors: status 2, no run folder.
rm -rf "$work"/gang-*
for args in "--gang sim,sim" "--gang sim,,sim -f $src/examples/production.jtag" \
            "--gang , -f $src/examples/production.jtag" "--gang sim -f $work/no-such.jtag" \
            "--gang sim -f $src/examples/production.jtag extra"; do
  (cd "$work" && "$jtag" $args > usage.txt 2>&1)
  status=$?
  [ $status -eq 2 ] || { cat "$work/usage.txt"; bad "'$args' exited $status, not 2"; }
done
# JTAG_SERIAL is one board's number: every station would write it.
(cd "$work" && JTAG_SERIAL=1000 "$jtag" --gang sim,sim -f "$src/examples/production.jtag" > usage.txt 2>&1)
status=$?
[ $status -eq 2 ] || { cat "$work/usage.txt"; bad "a gang with JTAG_SERIAL set exited $status, not 2"; }
[ -z "$(ls -d "$work"/gang-* 2>/dev/null)" ] || bad "a usage error made a run folder"
exit $fail
