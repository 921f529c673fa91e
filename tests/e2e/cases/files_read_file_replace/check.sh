#!/usr/bin/env bash
# No temporary file is left. Then, on POSIX: a write that fails half way (a
# full disk: a file size limit of 1 KB, whose signal is ignored so that the
# write fails with EFBIG) leaves the old file as it was and no temporary; a
# symbolic link keeps being a link, and its file gets the new contents (of a
# new simulator: erased flash).
set -u
fail() { echo "files_read_file_replace: $*"; exit 1; }
leftovers() { ls -A | grep -v -x -e old.hex -e pf.log -e script.jtag -e tmp -e target.hex -e link.hex -e big.jtag \
                            -e link.jtag -e run.err -e '\..*std.*' -e '\.diff' -e '\.lf' ; }
[ -z "$(leftovers)" ] || fail "left behind: $(leftovers)"
[ "${QV16_E2E_OS:-posix}" = windows ] && exit 0

run() {   # script [ulimit -f blocks]: the verdicts into run.err's last lines
  ( trap '' XFSZ; [ -n "${2:-}" ] && ulimit -f "$2"
    exec env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="$QV16SIM" "$QV16JTAG" -f "$1" ) \
      < /dev/null 2>&1 > /dev/null | cat > run.err
}
cp old.hex kept.hex
printf 'open sim\nident\nread_file 8000 400 old.hex\nclose\n' > big.jtag
run big.jtag 1
grep -qxF 'ERROR: Read to file failed !' run.err || fail "a full disk did not fail read_file: $(cat run.err)"
cmp -s old.hex kept.hex || fail "the old file was changed by the failed read_file"
rm kept.hex
[ -z "$(leftovers)" ] || fail "left behind after a full disk: $(leftovers)"

printf 'stale\n' > target.hex
ln -s target.hex link.hex
printf 'open sim\nident\nread_file 8000 2 link.hex\nclose\n' > link.jtag
run link.jtag
[ -L link.hex ] || fail "the link was replaced by a file"
[ "$(head -n 1 target.hex)" = ":04800000FFFFFFFF80" ] || fail "the link's file did not get the new contents: $(cat target.hex)"
[ -z "$(leftovers)" ] || fail "left behind after the link: $(leftovers)"
exit 0
