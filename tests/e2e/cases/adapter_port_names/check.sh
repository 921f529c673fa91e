#!/usr/bin/env bash
# The reason of each failed open is in the link log, under the name as given
# to the driver.
set -u
log=tmp/korjtaginterface.log
for name in '\\\\.\\com200' '/dev/ttyNoSuchLine' '/dev/pts/no-such-pty'; do
    grep -q "^\[[0-9]\{8\}\]: CreateFile failed on $name\.$" "$log" || {
        echo "adapter_port_names: no CreateFile line for $name"; cat "$log"; exit 1; }
done
exit 0
