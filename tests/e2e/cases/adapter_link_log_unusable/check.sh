#!/usr/bin/env bash
# Runs the script again with each kind of unusable link log folder: the run
# must say so once, naming the path, and otherwise print what it prints with
# a log (the case's own run with a working folder gives that text).
# A folder its user may not write needs a user other than root: run as root,
# that row runs as user 65534 (setpriv). A log of another user needs root to
# make it; without root that row cannot run and the case ends skipped (77).
set -u
fail() { echo "adapter_link_log_unusable: $*"; exit 1; }
run() {   # TMP folder [command the run is started by] -> standard error of the run in run.err
    local tmp=$1
    shift
    "$@" env -i PATH="$PATH" HOME="$PWD" TMP="$tmp" QV16SIM="$sim" "$QV16JTAG" -f script.jtag \
        < /dev/null > /dev/null 2> run.err
}
sim=$QV16SIM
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

# The rows that need a user other than root: as root, started by setpriv as
# user 65534 in its own folder "ro"; that user must reach the programs and
# the script. The simulator is the build's own (the runner's stand-in lives
# in a folder of root's).
as_user=()
not_here=()
if [ $root = 1 ]; then
  user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  usim=$(dirname "$QV16JTAG")/qv16sim
  chown 65534:65534 ro
  chmod 0711 .
  if ! command -v setpriv > /dev/null; then
    not_here+=("a folder its user may not write: no setpriv (util-linux) to run it as another user than root")
  elif ! "${user[@]}" sh -c "[ -x '$QV16JTAG' ] && [ -x '$usim' ] && [ -r script.jtag ]"; then
    not_here+=("a folder its user may not write: user 65534 cannot run $QV16JTAG or $usim")
  else
    as_user=("${user[@]}")
  fi
fi

#  TMP                   reason in the warning                            needs
rows=(
  "$PWD/plain|cannot be written (Not a directory)|any"
  "$PWD/ro|cannot be written (Permission denied)|user"
  "/sys|cannot be written (Permission denied)|any"
  "$PWD/fifo|cannot be written (No such device or address)|any"
  "$PWD/folder|cannot be written (Is a directory)|any"
  "$PWD/foreign|belongs to another user|root"
)
for row in "${rows[@]}"; do
  IFS='|' read -r tmp reason needs <<< "$row"
  by=()
  sim=$QV16SIM
  if [ "$needs" = root ] && [ $root = 0 ]; then
    not_here+=("a log of another user: needs root to make one")
    continue
  fi
  if [ "$needs" = user ] && [ $root = 1 ]; then   # root writes any folder
    [ ${#as_user[@]} = 0 ] && continue
    by=("${as_user[@]}")
    sim=$usim
  fi
  timeout 60 bash -c "$(declare -f run); sim='$sim'; run '$tmp' ${by[*]}" || fail "$tmp: the run did not end"
  warning="WARNING: link log $tmp/korjtaginterface.log $reason; the run goes on without a link log"
  [ "$(grep -c '^WARNING: link log' run.err)" = 1 ] || fail "$tmp: not one warning: $(cat run.err)"
  grep -qxF "$warning" run.err || fail "$tmp: wrong warning: $(grep WARNING run.err)"
  diff <(grep -vxF "$warning" run.err) good.err > /dev/null || fail "$tmp: the run printed otherwise: $(diff <(grep -vxF "$warning" run.err) good.err)"
done
[ "$(cat foreign/korjtaginterface.log)" = theirs ] || fail "another user's log was written"
if [ ${#not_here[@]} -gt 0 ]; then
  printf 'adapter_link_log_unusable skipped, a row that cannot run here: %s\n' "${not_here[@]}"
  exit 77
fi
exit 0
