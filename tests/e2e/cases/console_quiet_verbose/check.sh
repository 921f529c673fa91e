#!/usr/bin/env bash
# -q shows what this run showed but the identification dump and the notes of
# open, ident and the funclets: every error line, every output line, every
# banner. -v adds the call traces (level 3), -vv the parameter traces (4).
# debug in a script still sets the level it names.
set -u
fail() { echo "console_quiet_verbose: $*"; exit 1; }
envs=(PATH="$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}")
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
run() {   # NAME ARGS...: the tool's standard error in NAME.err (the times made @SECONDS@)
  local name=$1
  shift
  env -i "${envs[@]}" timeout -k 5 120 "$QV16JTAG" "$@" < /dev/null 2>&1 >/dev/null |
    sed -E 's/ in [0-9]+\.[0-9]{2} s$/ in @SECONDS@ s/' > "$name.err"
}
notes='^(DLL version : |JTAG: sim => USB|Identified CPU version |deviceIdentify HWdeviceID|MSP430_Identify (START|END) |[a-zA-Z]+ +: |calling funclet prog|MSP430_VerifyMem: calling VerifyPSA)'
errors='^ERROR: | !$|^RET_ERR|^usage: '

sed -E 's/ in [0-9]+\.[0-9]{2} s$/ in @SECONDS@ s/' .stderr > default.err
run quiet -q -f script.jtag
diff <(grep -vE "$notes" default.err) quiet.err > quiet.diff || fail "-q is not the run without its notes: $(cat quiet.diff)"
[ "$(grep -cE "$errors" default.err)" = 9 ] || fail "the run has not its nine error lines"
diff <(grep -E "$errors" default.err) <(grep -E "$errors" quiet.err) > /dev/null || fail "-q lost an error line"
grep -qE "$notes" quiet.err && fail "-q showed a note: $(grep -E "$notes" quiet.err)"

run verbose -v -f script.jtag
grep -q '^Function _MSP430_Identify@12 called$' verbose.err || fail "-v showed no call trace"
grep -q $'^\t\t' verbose.err && fail "-v showed a parameter trace"
run more -vv -f script.jtag
grep -q $'^\t\t' more.err || fail "-vv showed no parameter trace"

run debug3 -q -c 'debug 3' -c 'open sim' -c ident
grep -q '^MSP430_Identify START' debug3.err || fail "debug 3 after -q did not show the dump"
exit 0
