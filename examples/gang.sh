#!/usr/bin/env bash
# Gang programming: one qv16jtag per adapter, all at once. Each station runs in
# a folder of its own, with its own copy of the script and the files beside it,
# so that its PASS/FAIL log, cmdline log and link log are its own. Waits for
# every station, prints one line per port with its verdict, and exits 1 when
# any station failed (0 when all passed, 2 on a usage error).
#
# Usage: examples/gang.sh [-s SCRIPT] [-o FOLDER] PORT...
#   -s SCRIPT  the production script (default: examples/production.jtag); every
#              file in its folder is copied into each station's folder
#   -o FOLDER  where the station folders go (default: ./gang); a station's
#              folder is FOLDER/<n>-<port>, made afresh
#   PORT       a port as `open` takes it (ttyACM0, /dev/ttyUSB1, sim, ...);
#              it reaches the script through JTAG_PORT_ADDR
# QV16JTAG names the program (default: build/qv16jtag of this tree, else qv16jtag).
# A station's verdict is its exit status under JTAG_EXIT_STATUS: PASS when every
# command passed. Ctrl-C stops every station cleanly (each closes its adapter).
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
script="$root/examples/production.jtag"
out="gang"

usage() {
  echo "usage: gang.sh [-s SCRIPT] [-o FOLDER] PORT..." >&2
  exit 2
}
while getopts "s:o:" opt; do
  case $opt in
    s) script=$OPTARG ;;
    o) out=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || usage
[ -f "$script" ] || { echo "gang.sh: no script $script" >&2; exit 2; }

jtag=${QV16JTAG:-}
if [ -z "$jtag" ]; then
  if [ -x "$root/build/qv16jtag" ]; then jtag="$root/build/qv16jtag"; else jtag=$(command -v qv16jtag); fi
fi
[ -n "$jtag" ] && [ -x "$jtag" ] || { echo "gang.sh: qv16jtag not found (set QV16JTAG)" >&2; exit 2; }
case $jtag in /*) ;; *) jtag="$PWD/$jtag" ;; esac
script_dir=$(cd "$(dirname "$script")" && pwd)
script_name=$(basename "$script")
mkdir -p "$out" && out=$(cd "$out" && pwd)

# A port name as a folder name: /dev/pts/5 -> pts-5.
station_folder() {
  local name=${2#/dev/}
  name=${name//[^A-Za-z0-9._-]/-}
  echo "$out/$1-$name"
}

# Ctrl-C reaches every station itself; the gang keeps waiting for them.
trap 'interrupted=1' INT
interrupted=0

pids=() folders=()
n=0
for port in "$@"; do
  n=$((n + 1))
  dir=$(station_folder "$n" "$port")
  rm -rf "$dir"
  mkdir -p "$dir/tmp"
  cp -p "$script_dir"/* "$dir/" 2>/dev/null
  (
    cd "$dir" &&
      exec env JTAG_PORT_ADDR="$port" JTAG_EXIT_STATUS=1 TMP="$dir/tmp" \
        "$jtag" -f "$script_name" < /dev/null > qv16jtag.out 2>&1
  ) &
  pids+=($!)
  folders+=("$dir")
done

# A wait that a trapped Ctrl-C ended early is taken up again.
status_of() {
  local s
  while :; do
    wait "$1"
    s=$?
    if [ $s -le 128 ] || ! kill -0 "$1" 2>/dev/null; then return $s; fi
  done
}

failed=0
i=0
for port in "$@"; do
  status_of "${pids[$i]}"
  s=$?
  verdict=FAIL note=""
  case $s in
    0)   verdict=PASS ;;
    2)   note="  (the script did not open)" ;;
    130) note="  (interrupted)" ;;
  esac
  [ $s -eq 0 ] || failed=1
  printf '%-4s  %-20s  %s%s\n' "$verdict" "$port" "${folders[$i]}" "$note"
  i=$((i + 1))
done
exit $failed
