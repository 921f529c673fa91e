#!/usr/bin/env bash
set -u
fail() { echo "adapter_link_log_full_disk: $*"; exit 1; }
mkdir -p full
( trap '' XFSZ; ulimit -f 1
  exec env -i PATH="$PATH" HOME="$PWD" TMP="$PWD/full" QV16SIM="$QV16SIM" "$QV16JTAG" -f script.jtag ) \
    < /dev/null 2>&1 > /dev/null | cat > run.err
[ "$(stat -c %s full/korjtaginterface.log)" -le 1024 ] || fail "the size limit did not hold"
warning="WARNING: Failed to write link log file \"$PWD/full/korjtaginterface.log\" !"
[ "$(grep -c '^WARNING: Failed to write link log' run.err)" = 1 ] || fail "not one warning: $(cat run.err)"
grep -qxF "$warning" run.err || fail "wrong warning: $(grep WARNING run.err)"
diff <(grep -vxF "$warning" run.err) .stderr > /dev/null || fail "the run printed otherwise: $(diff <(grep -vxF "$warning" run.err) .stderr)"
exit 0
