#!/usr/bin/env bash
# read_file failed before it created its file.
[ ! -e out.hex ]
