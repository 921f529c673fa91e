#!/usr/bin/env bash
# Builds the case's program at test time: app.elf from app.c and app.ld with
# clang for MSP430 and ld.lld, app.hex from the same ELF with llvm-objcopy, and
# changed.elf, the ELF with one byte of its code changed. Then checks that
# every byte the ELF loads lies in the main flash pages the script erases.
set -eu
: "${QV16_MSP430_CC:?}" "${QV16_LD_LLD:?}" "${QV16_OBJCOPY:?}"
"$QV16_MSP430_CC" --target=msp430 -Os -ffreestanding -c app.c -o app.o
"$QV16_LD_LLD" -T app.ld app.o -o app.elf
"$QV16_OBJCOPY" -O ihex app.elf app.hex

# Unsigned little-endian field of `size` bytes at byte `offset` of app.elf.
field() { od -An -j "$1" -N "$2" -t "u$2" app.elf | tr -d ' '; }

# The erased pages: 0x8000-0x81FF (code, constants, data copy) and
# 0xFE00-0xFFFF (reset vector), both main flash of the chip.
phoff=$(field 28 4) phentsize=$(field 42 2) phnum=$(field 44 2)
code_offset=
for ((i = 0; i < phnum; i++)); do
  at=$((phoff + i * phentsize))
  [ "$(field "$at" 4)" = 1 ] || continue                      # PT_LOAD
  offset=$(field $((at + 4)) 4) paddr=$(field $((at + 12)) 4) filesz=$(field $((at + 16)) 4)
  [ "$filesz" -gt 0 ] || continue
  end=$((paddr + filesz))
  if ! { [ "$paddr" -ge $((0x8000)) ] && [ "$end" -le $((0x8200)) ]; } &&
     ! { [ "$paddr" -ge $((0xFE00)) ] && [ "$end" -le $((0x10000)) ]; }; then
    printf 'setup: loadable bytes at 0x%04x-0x%04x lie outside the erased pages\n' "$paddr" "$((end - 1))" >&2
    exit 1
  fi
  [ "$paddr" = $((0x8000)) ] && code_offset=$offset
done
[ -n "$code_offset" ] || { echo "setup: no code at 0x8000 in app.elf" >&2; exit 1; }

# One byte of the code at 0x8000, changed.
cp app.elf changed.elf
byte=$(field "$code_offset" 1)
printf "\\$(printf '%03o' $((byte ^ 0x01)))" | dd of=changed.elf bs=1 seek="$code_offset" conv=notrunc status=none
cmp -s app.elf changed.elf && { echo "setup: changed.elf did not change" >&2; exit 1; }
exit 0
