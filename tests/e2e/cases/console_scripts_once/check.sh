#!/bin/bash
# A script read through a pipe and through a FIFO is read once and whole, and
# the FIFO's writer ends normally; a FIFO as a program file is refused without
# waiting for a writer; Ctrl-D at a terminal's prompt ends the
# output with a line end. Each run is bounded, so a read that waits in vain
# for a second writer fails the case instead of hanging it.
set -u
jtag=${QV16JTAG:?}
export TMP=$PWD/tmp   # the link log of the simulator runs stays in the work folder
fail=0

# A pipe as the -f script gives the transcript of the case.
got=$(cat "$CASE_DIR/stdin" | timeout 60 "$jtag" -f /dev/stdin 2>&1 >/dev/null)
want=$(cat "$CASE_DIR/expected.stderr")
[ "$got" = "$want" ] || { echo "pipe: standard error was:"; echo "$got"; fail=1; }

# A FIFO named by source, its writer started first: it waits for the reader.
mkfifo fifo
timeout 60 sh -c 'cat fifo.jtag > fifo' & writer=$!
got=$(printf 'source fifo\nprint after the fifo\n' | timeout 60 "$jtag" 2>&1 >/dev/null)
wait $writer; status=$?
want=$(printf 'first line from the fifo \nlast line from the fifo \nafter the fifo ')
[ "$got" = "$want" ] || { echo "fifo by source: standard error was:"; echo "$got"; fail=1; }
[ "$status" = 0 ] || { echo "fifo by source: writer ended with status $status"; fail=1; }

# The same FIFO as the -f script.
timeout 60 sh -c 'cat fifo.jtag > fifo' & writer=$!
got=$(timeout 60 "$jtag" -f fifo 2>&1 >/dev/null < /dev/null)
wait $writer; status=$?
want=$(printf 'first line from the fifo \nlast line from the fifo ')
[ "$got" = "$want" ] || { echo "fifo by -f: standard error was:"; echo "$got"; fail=1; }
[ "$status" = 0 ] || { echo "fifo by -f: writer ended with status $status"; fail=1; }

# A FIFO named as a program file is not opened by the argument check, so the
# command ends (refused) although no writer ever comes.
got=$(printf 'open sim\nident\nprog_file fifo\nverify_file fifo\n' | timeout 60 "$jtag" 2>&1 >/dev/null)
status=$?
[ "$status" = 1 ] || { echo "prog_file of a FIFO: status $status, not the 1 of its FAILs"; fail=1; }
n=$(grep -c 'ERROR: Program file "fifo" is a FIFO, not a regular file !' <<< "$got")
[ "$n" = 2 ] || { echo "prog_file of a FIFO: standard error was:"; echo "$got"; fail=1; }

# Ctrl-D at the prompt of a terminal (script(1) gives the tool one and sends
# the end of input): the output ends with the prompt and a line end (the
# terminal may echo the Ctrl-D as ^D before it).
printf 'print at a terminal\n' | timeout 60 script -qec "$jtag" /dev/null > terminal.out
last=$(tail -n 1 terminal.out)
if [ "$(tail -c 1 terminal.out | od -An -c | tr -d ' ')" != '\n' ] ||
   ! printf '%s\n' "$last" | LC_ALL=C grep -qaE '^JTAG_CMD > (\^D)?'$'\r''$'; then
    echo "Ctrl-D: the output ends with:"; tail -c 40 terminal.out | od -An -c; fail=1
fi
# The same end of input with standard input no terminal but the prompt on one.
timeout 60 script -qec "$jtag < /dev/null" /dev/null < /dev/null > terminal.out
[ "$(od -An -c terminal.out | tr -s ' ')" = "$(printf 'JTAG_CMD > \r\n' | od -An -c | tr -s ' ')" ] ||
    { echo "end of input with the prompt on a terminal: the output was:"; od -An -c terminal.out; fail=1; }
exit $fail
