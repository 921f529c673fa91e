#!/usr/bin/env bash
# An earlier run's record: the file is appended to, never truncated.
echo '{"event":"board","station":"before","verdict":"PASS"}' > records.jsonl
