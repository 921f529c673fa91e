#!/usr/bin/env bash
# Every command line of the README's "Common tasks" runs as written against
# the simulator: JTAG_PORT_ADDR=sim stands in for the port (open uses it in
# place of its argument), `qv16jtag` on the PATH is the tool under test, and
# fw.elf holds an Intel HEX image (a program file's kind comes from what it
# holds). The Makefile rule runs under make; gdb_server gets port 0 (a free
# one) instead of 3333, and a debugger's detach ends it.
set -u
fail() { echo "readme_common_tasks: $*"; exit 1; }
mkdir -p bin
printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$QV16JTAG" > bin/qv16jtag
chmod +x bin/qv16jtag
printf ':10801000101112131415161718191A1B1C1D1E1FE8\n:00000001FF\n' > fw.elf
envs=(PATH="$PWD/bin:$PATH" HOME="$PWD" TMP="$PWD/tmp" QV16SIM="${QV16SIM:-}" JTAG_PORT_ADDR=sim)
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done

# The code blocks of the section: the first is the Makefile, each other one a line.
blocks=()
block=
while IFS= read -r line; do
  if [[ $line == "    "* ]]; then
    block+="${line:4}"$'\n'
  elif [ -n "$block" ]; then
    blocks+=("$block")
    block=
  fi
done < <(sed -n '/^## Common tasks/,/^## /p' "$SRC/README.md")
[ ${#blocks[@]} = 6 ] || fail "${#blocks[@]} code blocks in Common tasks, the test knows 6"

printf '%s' "${blocks[0]}" > Makefile
env -i "${envs[@]}" timeout -k 5 120 make -s flash > run.out 2>&1 || fail "make flash: $(cat run.out)"
grep -qE '^program: fw\.elf: 16 bytes in 1 segment programmed and verified in ' run.out || fail "make flash: $(cat run.out)"

for ((i = 1; i < ${#blocks[@]}; i++)); do
  line=${blocks[$i]%$'\n'}
  case $line in
  *gdb_server)
    # The server says where it listens; a detach ends it and the run PASSes.
    env -i "${envs[@]}" timeout -k 5 120 bash -c "${line/%gdb_server/\'gdb_server 0\'}" > run.out 2>&1 &
    server=$!
    python3 - run.out <<'PY' || fail "'$line': no debugger could detach: $(cat run.out)"
import re, socket, sys, time
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    found = re.search(r"listening on 127\.0\.0\.1:(\d+)", open(sys.argv[1]).read())
    if found:
        break
    time.sleep(0.05)
else:
    sys.exit(1)
with socket.create_connection(("127.0.0.1", int(found.group(1))), timeout=30) as s:
    s.sendall(b"$D#44")
    reply = b""
    while b"$OK#" not in reply:
        data = s.recv(64)
        if not data:
            sys.exit(1)
        reply += data
    s.sendall(b"+")
PY
    wait $server || fail "'$line': status $?: $(cat run.out)"
    ;;
  *)
    env -i "${envs[@]}" timeout -k 5 120 bash -c "$line" > run.out 2>&1 || fail "'$line': status $?: $(cat run.out)"
    ;;
  esac
  case $line in
  *"program fw.elf"*) grep -q '^program: fw\.elf: 16 bytes' run.out || fail "'$line': $(cat run.out)" ;;
  *read_file*) tail -n 1 flash.hex | grep -q '^:00000001FF' || fail "'$line' wrote no flash.hex" ;;
  *get_ident*) [ "$(cat run.out)" = ZD6410B ] || fail "'$line' printed: $(cat run.out)" ;;
  esac
done
exit 0
