#!/usr/bin/env bash
# The loss of the cable is reported exactly once.
n=$(grep -c '^ERROR: parallel port cable not responding !$' .stderr)
[ "$n" = 1 ] || { echo "cable loss reported $n times"; exit 1; }
