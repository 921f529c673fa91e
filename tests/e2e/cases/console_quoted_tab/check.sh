#!/bin/bash
# The log's name holds the tab; no file has a blank in its place.
[ -f "$(printf 'p\tf.txt')" ] || { echo "no file p<TAB>f.txt"; exit 1; }
[ ! -e "p f.txt" ] || { echo "p f.txt written: the tab became a blank"; exit 1; }
