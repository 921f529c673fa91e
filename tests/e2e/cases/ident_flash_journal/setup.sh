#!/bin/sh
# Three journal entries, as a debugger session that did not end leaves them:
# one cut short, one for another chip, one for this chip's first main segment
# with a breakpoint word at 0x8000 over the program's 0x1234.
folder=.local/state/qv16jtag
mkdir -p "$folder"
erased=$(printf 'ff%.0s' $(seq 1 508))
printf 'qv16jtag flash breakpoints 1\ndevice ZD6410B\nsegment 8000 200\n' > "$folder/flash-breakpoints-1-8000"
printf 'qv16jtag flash breakpoints 1\ndevice ZD6410B\nsegment 8000 200\nbreakpoints 8002\noriginal 3412ff3f%s\n' "$erased" \
  > "$folder/flash-breakpoints-2-8000"
printf 'qv16jtag flash breakpoints 1\ndevice ZD6410B\nsegment 8000 200\nbreakpoints 8000\noriginal 3412ffff%s\n' "$erased" \
  > "$folder/flash-breakpoints-3-8000"
