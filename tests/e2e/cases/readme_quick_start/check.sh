#!/bin/bash
# The session of the README's quick start is the one this case types.
session=$(sed -n '/^## Quick start/,/^## /s/^    JTAG_CMD > //p' "$SRC/README.md")
[ "$session" = "$(cat "$CASE_DIR/stdin")" ] || { echo "README's quick start: '$session'"; exit 1; }
