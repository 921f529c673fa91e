#!/usr/bin/env bash
# The case runs copies of the example script and program; they must be the
# examples themselves.
cmp "$SRC/examples/production.jtag" "$CASE_DIR/production.jtag" &&
cmp "$SRC/examples/blink.hex" "$CASE_DIR/blink.hex" &&
cmp "$SRC/examples/blink.txt" "$CASE_DIR/blink.txt"
