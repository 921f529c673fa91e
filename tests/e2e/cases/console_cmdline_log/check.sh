#!/bin/bash
# A new log name takes effect only at a log_on after log_off.
[ ! -e other.log ] || { echo "other.log was written"; exit 1; }
