#!/usr/bin/env bash
# Second run of the tool on the flash image of the first: verify_file of the
# flash records of blink.hex passes and the read-back records are those of
# blink.hex (a fresh chip would be erased); verify_file of the whole of
# blink.hex fails, because RAM (its record at 0x1C00) is not kept.
set -u
[ -s flash.bin ] || { echo "flash.bin was not written"; exit 1; }
grep -v '^:101C00' blink.hex > flash_only.hex
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}" QV16SIM_OPTIONS="--flash $PWD/flash.bin")
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
env -i "${envs[@]}" timeout -k 5 120 "$QV16JTAG" -f second.jtag < /dev/null > second.stdout 2> second.out
# The file commands' time taken is the wall clock's.
sed -E 's/ in [0-9]+\.[0-9]{2} s$/ in @SECONDS@ s/' second.out > second.stderr
if [ "${QV16_E2E_UPDATE:-}" = 1 ]; then
  cp second.stderr "$CASE_DIR/second.expected"
else
  diff -u "$CASE_DIR/second.expected" second.stderr || exit 1
fi
for f in code.hex info.hex; do
  grep -q '^:..[0-9A-F]\{4\}00' "$f" || { echo "$f has no data records"; exit 1; }
  # Written on Windows, the lines end with CR LF.
  if tr -d '\r' < "$f" | grep -v -x -F -f blink.hex; then echo "$f differs from blink.hex"; exit 1; fi
done
