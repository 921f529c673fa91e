#!/usr/bin/env bash
# Writes wide.elf: an MSP430 executable whose program headers are 40 bytes
# wide (e_phentsize 40), each entry ending in 8 bytes that belong to no field.
# Three PT_LOAD segments: code at 0xc000, data loaded at 0xc010 (run at
# 0x1c00) and the reset vector at 0xfffe, pointing at 0xc000.
set -eu
python3 - <<'PY'
import struct
code = bytes(range(0x40, 0x50))
data = bytes([0x5a, 0xa5, 0x12, 0x34])
vector = bytes([0x00, 0xc0])
segments = [(0xc000, 0xc000, code), (0x1c00, 0xc010, data), (0xfffe, 0xfffe, vector)]
entry, phoff = 40, 52
offset = phoff + entry * len(segments)
head = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
head += struct.pack("<HHIIIIIHHHHHH", 2, 105, 1, 0xc000, phoff, 0, 0, 52, entry, len(segments), 40, 0, 0)
table, body = b"", b""
for vaddr, paddr, content in segments:
    table += struct.pack("<IIIIIIII", 1, offset + len(body), vaddr, paddr, len(content), len(content), 5, 2)
    table += b"\xee" * (entry - 32)
    body += content
open("wide.elf", "wb").write(head + table + body)
PY
