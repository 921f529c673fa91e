#!/bin/bash
# The command line: -h/--help and -V/--version answer on standard output and
# exit 0; an argument list the options do not take (an unknown option, -c
# without a command, -p without a port, -q beside -v) is a usage error: one
# line on standard error ending "Try 'qv16jtag --help'.", exit 2 with or
# without JTAG_EXIT_STATUS, nothing run and no prompt shown.
status=0
version=$(sed -n 's/^project(qv16jtag VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
try=" Try 'qv16jtag --help'."
printf 'print the prompt ran\n' > input.txt

# expected status | expected stdout (a start of it, "" for none) | expected stderr | arguments
cases=(
  "0|qv16jtag $version||--version"
  "0|qv16jtag $version||-V"
  "0|usage: qv16jtag [options]||--help"
  "0|usage: qv16jtag [options]||-h"
  "0|usage: qv16jtag [options]||-f script.jtag --help"
  "2||qv16jtag: unexpected argument 'script.jtag' (a script is run with -f script.jtag).$try|script.jtag"
  "2||qv16jtag: unexpected argument 'x' (a script is run with -f x).$try|x script.jtag"
  "2||qv16jtag: unexpected argument 'script.jtag' (a script is run with -f script.jtag).$try|-f script.jtag script.jtag"
  "2||qv16jtag: unknown option '-x'.$try|-x"
  "2||qv16jtag: unknown option '-F'.$try|-F script.jtag"
  "2||qv16jtag: unknown option '--frobnicate'.$try|--frobnicate=3"
  "2||qv16jtag: option '-f' needs a FILE.$try|-f"
  "2||qv16jtag: option '--version=1' takes no value.$try|--version=1"
  "2||qv16jtag: -f given twice.$try|-f script.jtag -f script.jtag"
  "2||qv16jtag: option '-c' needs a CMD.$try|-c"
  "2||qv16jtag: option '--command' needs a CMD.$try|-f script.jtag --command"
  "2||qv16jtag: option '-p' needs a PORT.$try|-p"
  "2||qv16jtag: option '--port' needs a PORT.$try|--port"
  "2||qv16jtag: -p given twice.$try|-p sim -p sim"
  "2||qv16jtag: -q and -v together.$try|-q -v"
  "2||qv16jtag: -q and -v together.$try|-vq"
  "2||qv16jtag: unknown option '-x'.$try|-vx"
  "2||qv16jtag: option '-f' needs a FILE.$try|-qf"
  "2||qv16jtag: --gang runs its script as it is: no -p, -c, -q or -v beside it.$try|--gang sim,sim -f script.jtag -c close"
  "2||ERROR: Cannot open script file \"missing.jtag\" !
qv16jtag: cannot run the script \"missing.jtag\".$try|-f missing.jtag"
)
for exit_env in "" "JTAG_EXIT_STATUS=0"; do
  for row in "${cases[@]}"; do
    IFS='|' read -r want_status want_out want_err args <<< "${row//$'\n'/@NL@}"
    want_err=${want_err//@NL@/$'\n'}
    env $exit_env "$QV16JTAG" $args < input.txt > out.txt 2> err.txt
    got=$?
    what="'$args' ${exit_env:+($exit_env)}"
    [ "$got" = "$want_status" ] || { echo "$what: exit status $got, expected $want_status"; status=1; }
    if [ -n "$want_out" ]; then
      [ "$(head -n 1 out.txt)" = "$want_out" ] || { echo "$what: stdout '$(head -n 1 out.txt)'"; status=1; }
    else
      [ -s out.txt ] && { echo "$what: stdout '$(cat out.txt)'"; status=1; }
    fi
    [ "$(cat err.txt)" = "$want_err" ] || { echo "$what: stderr '$(cat err.txt)', expected '$want_err'"; status=1; }
    grep -q "ran" out.txt err.txt && { echo "$what: a command ran"; status=1; }
  done
done

# The help names every option and every environment variable of the README's
# table, and where the README is.
"$QV16JTAG" --help > help.txt
for word in -f -c --command -p --port -q --quiet -v --verbose -h --help -V --version README.md \
            $(sed -n '/^## Environment/,/^## /s/^| `\([A-Z0-9_]*\)`.*/\1/p' "$SRC/README.md"); do
  grep -q -- "$word" help.txt || { echo "--help does not name $word"; status=1; }
done
# An output that cannot be written is no success (on POSIX: under wine the
# wrapper stands between the program and /dev/full). Without /dev/full that
# check cannot run here: the case ends skipped (77) unless it failed.
if [ "${QV16_E2E_OS:-posix}" != windows ]; then
  if [ ! -w /dev/full ]; then
    [ $status = 0 ] && { echo "console_command_line skipped, a check that cannot run here: --help into /dev/full (no /dev/full)"; status=77; }
  else
    "$QV16JTAG" --help > /dev/full 2> /dev/null && { echo "--help into /dev/full exited 0"; status=1; }
  fi
fi
exit $status
