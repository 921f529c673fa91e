#!/usr/bin/env bash
# A file from an earlier read, which read_file replaces.
printf 'old contents\n' > old.hex
