#!/usr/bin/env bash
# A FIFO that nothing reads, and a folder, where the script names its outputs.
mkfifo fifo
mkdir folder
