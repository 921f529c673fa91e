#!/usr/bin/env bash
# CMake's one line on the optional parts: configured with line editing left
# out on purpose, the line says so; the default says what it found.
# Usage: cmake_summary.sh SOURCE-DIR
set -u
src=${1:?usage: cmake_summary.sh SOURCE-DIR}
dir=$(mktemp -d /tmp/qv16cmake.XXXXXX)
trap 'rm -rf "$dir"' EXIT
line=$(cmake -S "$src" -B "$dir" -DQV16_LIBEDIT=OFF 2>&1 >/dev/null | grep '^qv16jtag [0-9.]*: line editing')
case $line in
  *"line editing with libedit: no (QV16_LIBEDIT=OFF); ELF test (clang, lld): "*"; Windows tests: "*) exit 0 ;;
esac
echo "summary line: '$line'"
exit 1
