#!/bin/bash
# No arguments at all is the prompt, silently (every other list is a usage
# error: console_command_line).
status=0
out=$("$QV16JTAG" < /dev/null 2> err.txt)
if [ "$out" != "JTAG_CMD > " ]; then echo "no arguments: stdout '$out'"; status=1; fi
if [ -s err.txt ]; then echo "no arguments: stderr '$(cat err.txt)'"; status=1; fi
exit $status
