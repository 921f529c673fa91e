#!/usr/bin/env bash
# Counter files reached through links:
#   - two lines whose counter.txt is a symbolic link to one shared file take
#     turns: 800, 801, 802, 803, all from the shared file, which moves on; the
#     links stay links, and the lock lies beside the shared file;
#   - a counter with a second hard link is refused before a number is taken
#     (a rename would leave the other name behind);
#   - a counter this user may not write (mode 0444) is refused and stays as
#     it was, its owner too. As root that run is user 65534 (setpriv), in a
#     folder of its own, with the build's own simulator (the runner's
#     stand-in lives in a folder of root's); under wine the file's read-only
#     attribute holds for root as well.
set -u
fail() { echo "serial_counter_links: $*"; exit 1; }
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}" JTAG_RESULT_LOG="$PWD/records.jsonl")
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS QV16_E2E_SIM_STATS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
printf 'open sim\nident\nserial_file counter.txt\nprog_serial 1000\nquit\n' > board.jtag
station() {   # FOLDER [command the run is started by]: one board in FOLDER, its messages in FOLDER/run.err
  local folder=$1
  shift
  (cd "$folder" && "$@" env -i "${envs[@]}" ${sim:+QV16SIM="$sim"} JTAG_STATION="$folder" timeout -k 5 120 "$QV16JTAG" -f ../board.jtag \
      < /dev/null > /dev/null 2> run.err)
}
serial_of() { sed -n 's/^Serial number \([0-9]*\) .*/\1/p' "$1/run.err"; }

mkdir shared line-a line-b line-c
printf '800\n' > shared/counter.txt
ln -s ../shared/counter.txt line-a/counter.txt
ln -s "$PWD/shared/counter.txt" line-b/counter.txt
got=()
for folder in line-a line-b line-a line-b; do
  station $folder || fail "$folder: the run failed: $(cat $folder/run.err)"
  got+=("$(serial_of $folder)")
done
[ "${got[*]}" = "800 801 802 803" ] || fail "serials through the links: ${got[*]}"
[ "$(cat shared/counter.txt)" = 804 ] || fail "the shared counter holds $(cat shared/counter.txt)"
[ -L line-a/counter.txt ] && [ -L line-b/counter.txt ] || fail "a link was replaced by a file: $(ls -l line-a line-b)"
[ -e shared/counter.txt.lock ] || fail "no lock beside the shared counter: $(ls shared)"
ls line-a/counter.txt.* line-b/counter.txt.* 2>/dev/null && fail "a lock or temporary beside a link"

ln shared/counter.txt line-c/counter.txt
station line-c
grep -qxF 'ERROR: prog_serial: serial file "counter.txt" has more than one hard link, which would part at the first number; keep one file (a symbolic link may lead to it) !' line-c/run.err ||
  fail "a hard-linked counter: $(grep -i error line-c/run.err)"
grep -q '^Serial number' line-c/run.err && fail "a hard-linked counter handed out a number"
[ "$(cat shared/counter.txt)" = 804 ] && [ "$(stat -c %h shared/counter.txt)" = 2 ] ||
  fail "the hard-linked counter changed: $(cat shared/counter.txt), $(stat -c %h shared/counter.txt) links"
rm line-c/counter.txt

# Read-only: as root the run needs another user, who may write the folder.
mkdir ro
printf '900\n' > ro/counter.txt
chmod 0444 ro/counter.txt
by=()
sim=
if [ "$(id -u)" = 0 ] && [ "${QV16_E2E_OS:-posix}" != windows ]; then
  command -v setpriv > /dev/null || { echo "serial_counter_links skipped: no setpriv to run as another user than root"; exit 77; }
  by=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown 65534:65534 ro
  chmod 0711 .
  chmod 0644 board.jtag
  touch records.jsonl && chmod 0666 records.jsonl
  sim=$(dirname "$QV16JTAG")/qv16sim
  "${by[@]}" sh -c "[ -x '$QV16JTAG' ] && [ -x '$sim' ]" ||
    { echo "serial_counter_links skipped: user 65534 cannot run $QV16JTAG or $sim"; exit 77; }
fi
before=$(stat -c '%u %a' ro/counter.txt)
station ro "${by[@]}"
grep -qxF 'ERROR: prog_serial: serial file "counter.txt" may not be written by this user; no number taken !' ro/run.err ||
  fail "a read-only counter: $(grep -i error ro/run.err)"
[ "$(cat ro/counter.txt)" = 900 ] && [ "$(stat -c '%u %a' ro/counter.txt)" = "$before" ] ||
  fail "the read-only counter changed: $(cat ro/counter.txt), $(stat -c '%u %a' ro/counter.txt)"
ls ro/counter.txt.tmp 2>/dev/null && fail "a temporary was left beside the read-only counter"

# Every number handed out is in the records, taken before it was written.
python3 - <<'PY' || exit 1
import json, sys
records = [json.loads(l) for l in open("records.jsonl", encoding="utf-8")]
taken = sorted(r["serial"] for r in records if r["event"] == "serial")
if taken != [800, 801, 802, 803]:
    print("serial_counter_links: serial records %r" % taken)
    sys.exit(1)
PY
exit 0
