#!/bin/sh
# read_file with a refused number writes no file.
test ! -e never.hex
