#!/usr/bin/env bash
# The record of prog_file: FAIL, with the first error line it printed.
set -u
got=$(jq -r 'select(.command == "prog_file bad_checksum.hex") | [.verdict, .error] | @tsv' records.jsonl)
want=$'FAIL\tERROR: Intel HEX line 1: the checksum is 0xB9, 0xB8 makes the sum 0 !'
[ "$got" = "$want" ] || { echo "records_first_error: record gives '$got'"; exit 1; }
grep -qxF 'ERROR: File programing failed !' .stderr || { echo "records_first_error: no second error line"; exit 1; }
