#!/bin/bash
# The read-back into a folder with a blank in its name is the one beside the script.
cmp -s "a b.hex" "out dir/c d.hex" || { echo "out dir/c d.hex differs from a b.hex"; exit 1; }
