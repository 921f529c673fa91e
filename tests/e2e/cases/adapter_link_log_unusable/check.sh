#!/usr/bin/env bash
# Runs the script again with each kind of unusable link log folder: the run
# must say so once, naming the path, and otherwise print what it prints with
# a log (the case's own run with a working folder gives that text).
set -u
fail() { echo "adapter_link_log_unusable: $*"; exit 1; }
run() {   # TMP folder -> standard error of the run in run.err
    env -i PATH="$PATH" HOME="$PWD" TMP="$1" QV16SIM="$QV16SIM" "$QV16JTAG" -f script.jtag < /dev/null > /dev/null 2> run.err
}
mkdir -p good
run "$PWD/good"
[ -f good/korjtaginterface.log ] || fail "no link log in a working folder"
cp run.err good.err

root=0; [ "$(id -u)" = 0 ] && root=1
touch plain
mkdir -p ro fifo folder foreign
chmod 0500 ro
mkfifo fifo/korjtaginterface.log
mkdir -p folder/korjtaginterface.log
echo theirs > foreign/korjtaginterface.log
[ $root = 1 ] && chown 65534:65534 foreign/korjtaginterface.log

#  TMP                   reason in the warning                            needs
rows=(
  "$PWD/plain|cannot be written (Not a directory)|any"
  "$PWD/ro|cannot be written (Permission denied)|user"
  "/sys|cannot be written (Permission denied)|root"
  "$PWD/fifo|cannot be written (No such device or address)|any"
  "$PWD/folder|cannot be written (Is a directory)|any"
  "$PWD/foreign|belongs to another user|root"
)
for row in "${rows[@]}"; do
  IFS='|' read -r tmp reason needs <<< "$row"
  [ "$needs" = root ] && [ $root = 0 ] && continue
  [ "$needs" = user ] && [ $root = 1 ] && continue   # root writes any folder
  timeout 60 bash -c "$(declare -f run); run '$tmp'" || fail "$tmp: the run did not end"
  warning="WARNING: link log $tmp/korjtaginterface.log $reason; the run goes on without a link log"
  [ "$(grep -c '^WARNING: link log' run.err)" = 1 ] || fail "$tmp: not one warning: $(cat run.err)"
  grep -qxF "$warning" run.err || fail "$tmp: wrong warning: $(grep WARNING run.err)"
  diff <(grep -vxF "$warning" run.err) good.err > /dev/null || fail "$tmp: the run printed otherwise: $(diff <(grep -vxF "$warning" run.err) good.err)"
done
[ "$(cat foreign/korjtaginterface.log)" = theirs ] || fail "another user's log was written"
exit 0
