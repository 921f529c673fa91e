#!/usr/bin/env bash
# make check-windows: the suites of the 64-bit and the 32-bit Windows build
# (tests/windows/check.sh, the 32-bit one in a 32-bit wine prefix) side by
# side; each one's output goes to check-windows.log in its build folder and is
# shown once both have ended. Usage: check_both.sh WIN64-FOLDER WIN32-FOLDER JOBS
set -u
win64=${1:?usage: check_both.sh WIN64-FOLDER WIN32-FOLDER JOBS} win32=${2:?} jobs=${3:-4}
here=$(dirname "$0")
started=$SECONDS
bash "$here/check.sh" "$win64" "$jobs" > "$win64/check-windows.log" 2>&1 &
pid64=$!
bash "$here/check.sh" "$win32" "$jobs" win32 > "$win32/check-windows.log" 2>&1
status32=$?
wait "$pid64"
status64=$?
echo "==== 64-bit Windows build ($win64) ===="
cat "$win64/check-windows.log"
echo "==== 32-bit Windows build ($win32, 32-bit wine prefix) ===="
cat "$win32/check-windows.log"
echo "check-windows: both suites in $((SECONDS - started)) s;" \
     "64-bit: $([ $status64 = 0 ] && echo passed || echo FAILED)," \
     "32-bit: $([ $status32 = 0 ] && echo passed || echo FAILED)"
[ $status64 = 0 ] && [ $status32 = 0 ]
