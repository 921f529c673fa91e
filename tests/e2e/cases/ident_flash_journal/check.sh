#!/bin/sh
# The restored entry went; the other two stayed.
left=$(ls .local/state/qv16jtag | tr '\n' ' ')
[ "$left" = "flash-breakpoints-1-8000 flash-breakpoints-2-8000 " ] || { echo "journal left: $left"; exit 1; }
