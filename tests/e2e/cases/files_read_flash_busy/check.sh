#!/bin/sh
# No file of flash read while busy.
test ! -e busy.hex && test ! -e info.hex
