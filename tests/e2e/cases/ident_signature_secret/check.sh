#!/usr/bin/env bash
# The access signature must appear in nothing the tool wrote: not on standard
# error, not in the cmdline log, not in the link log, though all three carry
# the masked data shifts of the signature at this debug level. Only file names
# are printed, never the words themselves.
set -u
sig=$(sed -n 's/.*DEFAULT_SIGNATURE_6410B *= *"\([0-9A-Fa-f]\{16\}\)".*/\1/p' "$SRC/chip/signature_default.h")
[ ${#sig} -eq 16 ] || { echo "the built-in signature was not found"; exit 1; }
files=(.stderr cmd.log tmp/korjtaginterface.log)
status=0
for f in "${files[@]}"; do
  [ -s "$f" ] || { echo "$f is missing or empty"; status=1; continue; }
  grep -q '\*\*\*\*' "$f" || { echo "$f shows no masked data shift"; status=1; }
done
grep -q 'string       : "ZD6410B"' .stderr || { echo "the chip was not identified"; status=1; }
grep -q 'ERROR: parkCPU' .stderr && { echo "the signature did not unlock the chip"; status=1; }
# Each word in hex (any case) and in decimal, as the link log writes numbers.
for w in "${sig:0:4}" "${sig:4:4}" "${sig:8:4}" "${sig:12:4}"; do
  for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    grep -qi -- "$w" "$f" && { echo "a signature word appears in $f (hex)"; status=1; }
    grep -qw -- "$((16#$w))" "$f" && { echo "a signature word appears in $f (decimal)"; status=1; }
  done
done
exit $status
