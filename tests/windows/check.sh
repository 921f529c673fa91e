#!/usr/bin/env bash
# make check-windows: the Windows build's tests (ctest in the build folder)
# under wine, in a quiet wine prefix made afresh for this run inside the build
# folder. Usage: check.sh BUILD-FOLDER JOBS [win32]; with win32 the prefix is a
# 32-bit one (WINEARCH=win32), for the 32-bit build.
set -u
build=$(cd "${1:?usage: check.sh BUILD-FOLDER JOBS [win32]}" && pwd)
jobs=${2:-4}
case ${3:-} in
'') ;;
win32) export WINEARCH=win32 ;;
*) echo "check-windows: unknown prefix kind '$3'"; exit 2 ;;
esac
command -v wine >/dev/null || { echo "check-windows: wine is not installed"; exit 2; }

export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
export QV16_NO_MESSAGE_BOX=1
export WINEDLLOVERRIDES="mscoree,mshtml="   # no .NET or Gecko installer at prefix creation
# A server left from an earlier run of this prefix goes with the prefix.
[ -d "$WINEPREFIX" ] && wineserver -k > /dev/null 2>&1
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

# The server first, kept running (-p) for the whole run: started by the first
# program instead, it would dump its objects on standard error when it exits.
# What it says goes to its own log.
wineserver -p > "$build/wineserver.log" 2>&1
trap 'wineserver -k >> "$build/wineserver.log" 2>&1' EXIT
started=$SECONDS
wineboot -i > "$build/wineboot.log" 2>&1 || { echo "check-windows: wineboot failed"; cat "$build/wineboot.log"; exit 2; }
# TEMP and TMP come from the prefix's registry, which would hide the TMP each
# test gives; without them a program sees the WINETMP its wrapper sets.
for key in 'HKCU\Environment' 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment'; do
  for name in TEMP TMP; do
    wine reg delete "$key" /v "$name" /f > /dev/null 2>&1
  done
done
# LOCALAPPDATA (the flash journal's folder) likewise: the debugger tests give
# each run its own, and the other tests none, so that no test sees another's
# journal.
wine reg delete 'HKCU\Volatile Environment' /v LOCALAPPDATA /f > /dev/null 2>&1
echo "check-windows: wine prefix ready in $((SECONDS - started)) s"

cd "$build" && ctest --output-on-failure -j "$jobs"
