#!/bin/bash
# Any argument list but exactly "-f file" goes straight to the prompt, silently.
status=0
for args in "" "-f" "-f script.jtag script.jtag" "x script.jtag" "-F script.jtag" "script.jtag -f"; do
  out=$("$QV16JTAG" $args < /dev/null 2> err.txt)
  if [ "$out" != "JTAG_CMD > " ]; then echo "args '$args': stdout '$out'"; status=1; fi
  if grep -q "from script" err.txt; then echo "args '$args': the script ran"; status=1; fi
done
exit $status
