#!/bin/bash
# The session of the README's quick start is the one this case types.
session=$(sed -n '/^## Quick start/,/^## /s/^    JTAG_CMD > //p' "$SRC/README.md")
[ "$session" = "$(cat "$CASE_DIR/stdin")" ] || { echo "README's quick start: '$session'"; exit 1; }
# Its install line updates the package lists first: on a fresh system the
# install alone finds none of the packages.
sed -n '/^## Quick start/,/^## /p' "$SRC/README.md" | grep -q '^    sudo apt-get update && sudo apt-get install ' ||
  { echo "README's quick start: the install line does not update the package lists first"; exit 1; }
