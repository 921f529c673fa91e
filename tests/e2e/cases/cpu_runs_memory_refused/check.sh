#!/bin/sh
# The refused read_file wrote no file.
[ ! -e out.hex ] || { echo "read_file wrote out.hex on a running CPU"; exit 1; }
