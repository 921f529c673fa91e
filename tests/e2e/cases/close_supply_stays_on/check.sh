#!/usr/bin/env bash
# The last two records: the close on the way out, FAILed with its message and
# no script line, and the board, FAILed on its account alone.
set -u
got=$(jq -c 'if .event == "board" then [.event, .verdict, .pass, .fail, .port]
             else [.event, .command, .verdict, .script, .line, .error] end' records.jsonl | tail -n 2)
want='["command","close","FAIL",null,null,"ERROR: the target supply could not be switched off: the board may still be powered !"]
["board","FAIL",5,1,"sim"]'
[ "$got" = "$want" ] || { echo "close_supply_stays_on: records"; echo "$got"; exit 1; }
