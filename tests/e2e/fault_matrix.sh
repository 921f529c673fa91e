#!/usr/bin/env bash
# Fault matrix: the production flow (examples/production.jtag with blink.hex and
# blink.txt) run by the real qv16jtag against qv16sim with the faults of one row
# injected. Usage: fault_matrix.sh ROW; ctest runs every row as fault_<row>.
#
# A row passes when the tool ends by itself within the bound, exits 0 and no
# sanitizer reports anything; when its PASS/FAIL log holds the verdicts of the
# row; and when every PASS is honest. Honesty is judged from the flash image the
# simulator keeps (flash.bin, which starts with every byte 0x00, a used chip)
# and from a second, fault-free run of the tool on that image:
#   prog_file, verify_file  PASS only when the flash holds the file's flash bytes,
#                           and the second run's verify_file of those bytes
#                           (its RAM is fresh) agrees with the image;
#   erase_main, erase_ipage PASS only when the area reads 0xFF (bytes that
#                           prog_file writes excepted);
#   read_file               PASS only with exactly the bytes the chip holds (RAM:
#                           checked when prog_file PASSed, RAM is not kept).
set -u
want_row=${1:?usage: fault_matrix.sh ROW}

# The table below calls row once per line; the row asked for is kept.
row_found=0
row() {   # name faults verdict...
    [ "$1" = "$want_row" ] || return 0
    row_found=1
    row_faults=$2
    shift 2
    row_verdicts=("$@")
}

# Exchanges of the fault-free flow, by step, numbered from 1 (qv16sim --stats
# on copies of the script cut after each step, less the 6 exchanges of the
# power-down at exit). NAME-after=N answers exchanges 1..N as they should be,
# so exchange N + 1 is the first one the fault hits:
#   open 1-11 (8 and 10 the two supply settles, one exchange each),
#   ident 12-160, erase_main 161-165, erase_ipage 166-172, prog_file 173-237,
#   verify_file blink.hex 238-275, verify_file blink.txt 276-310,
#   read_file code 311-316, vectors 317-322, information 323-332, RAM 333-334,
#   close 335-340.
# The count is the same on every run, loaded machine or not: the simulator
# ends a batch where the tool waits for its replies, not where its reads of
# the line happen to fall. Each point below lies inside the step its row
# breaks; a change of the tool that moves the steps moves these figures too.
#
# Verdict columns, one per adapter step of the script in its order: op open,
# id ident, em erase_main, ei erase_ipage, pg prog_file, vh verify_file blink.hex,
# vt verify_file blink.txt, rc rv ri rr read_file of code, vectors, information
# flash and RAM. Every other command (pfl_on, print, close) must PASS.
#   P  PASS, and honest          F  FAIL
#   x  the window the fault falls in: PASS (honest) until the step it breaks,
#      FAIL from there on; at least one FAIL
# ident FAILs when the identification failed or found no known device; open
# FAILs when the adapter link was lost during it, in the waits of the supply
# settle too. With the flash controller stuck busy the flash cannot be
# read (it shows 0x3FFF on the bus): read_file of flash FAILs, of RAM PASSes.
#
# The faults column holds --fault names; an entry beginning with -- is a
# qv16sim option of its own (--packet=1), and mpage=ADDR makes the script erase
# the main page at ADDR (erase_mpage) where it erases the whole main array, so
# that the em column is that step. A word that cannot be erased (erase-stuck)
# holds 0x0000 in the used chip: the erase of its page FAILs, and the tool must
# name the cell (by its address: bus 0x8010 of the information array is 0x3010)
# in its message. In the erase_mpage rows prog_file FAILs as well: the rest of
# the used main flash was not erased.
#
#   name               faults (comma-separated)           op id em ei pg vh vt rc rv ri rr
row none               -                                  P  P  P  P  P  P  P  P  P  P  P
row silent_open        silent-after=9                     F  F  F  F  F  F  F  F  F  F  F
row silent_ident       silent-after=78                    P  F  F  F  F  F  F  F  F  F  F
row silent_erase       silent-after=163                   P  P  F  F  F  F  F  F  F  F  F
row silent_prog        silent-after=208                   P  P  P  P  F  F  F  F  F  F  F
row silent_verify      silent-after=253                   P  P  P  P  P  F  F  F  F  F  F
row silent_verify_txt  silent-after=288                   P  P  P  P  P  P  F  F  F  F  F
row silent_late        silent-after=313                   P  P  P  P  P  P  P  F  F  F  F
row hangup_open        hangup-after=9                     F  F  F  F  F  F  F  F  F  F  F
row hangup_ident       hangup-after=78                    P  F  F  F  F  F  F  F  F  F  F
row hangup_erase       hangup-after=163                   P  P  F  F  F  F  F  F  F  F  F
row hangup_prog        hangup-after=208                   P  P  P  P  F  F  F  F  F  F  F
row hangup_verify      hangup-after=253                   P  P  P  P  P  F  F  F  F  F  F
row hangup_verify_txt  hangup-after=288                   P  P  P  P  P  P  F  F  F  F  F
row hangup_late        hangup-after=313                   P  P  P  P  P  P  P  F  F  F  F
row garbage_open       garbage-after=9                    P  F  F  F  F  F  F  F  F  F  F
row garbage_ident      garbage-after=78                   P  F  F  F  F  F  F  F  F  F  F
row garbage_erase      garbage-after=163                  P  P  F  F  F  F  F  F  F  F  F
row garbage_prog       garbage-after=208                  P  P  P  P  F  F  F  F  F  F  F
row garbage_verify     garbage-after=253                  P  P  P  P  P  F  F  F  F  F  F
row garbage_verify_txt garbage-after=288                  P  P  P  P  P  P  F  F  F  F  F
row garbage_late       garbage-after=313                  P  P  P  P  P  P  P  F  F  F  F
row jtag_id            jtag-id=89                         P  F  F  F  F  F  F  F  F  F  F
row no_sync            no-sync                            P  F  F  F  F  F  F  F  F  F  F
row stuck_bit_main     stuck-bit=c000:3                   P  P  P  P  F  F  F  P  P  P  P
row stuck_bit_info     stuck-bit=i8004:1                  P  P  P  P  F  F  F  P  P  P  P
row flash_busy         flash-busy                         P  P  F  F  F  F  F  F  F  F  P
row text_driver        text-failed=jtag_select_driver     P  P  P  P  P  P  P  P  P  P  P
row text_init          text-failed=jtag_init              F  F  F  F  F  F  F  F  F  F  F
row text_reset         text-failed=jtag_reset             P  P  P  P  P  P  P  P  P  P  P
row text_frequency     text-failed=jtag_select_frequency  P  P  P  P  P  P  P  P  P  P  P
row packet_1           --packet=1,--packet-gap-us=20      P  P  P  P  P  P  P  P  P  P  P
row erase_main_first   erase-stuck=8000                   P  P  F  P  P  P  P  P  P  P  P
row erase_main_last    erase-stuck=81fe                   P  P  F  P  P  P  P  P  P  P  P
row erase_mpage_first  mpage=8000,erase-stuck=8000        P  P  F  P  F  F  F  P  P  P  P
row erase_mpage_last   mpage=8000,erase-stuck=81fe        P  P  F  P  F  F  F  P  P  P  P
row erase_ipage_first  erase-stuck=i8000                  P  P  P  F  F  F  F  P  P  P  P
row erase_ipage_last   erase-stuck=i81fe                  P  P  P  F  P  P  P  P  P  P  P

[ "$row_found" = 1 ] || { echo "fault_matrix: no row named $want_row"; exit 2; }

src=${QV16_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
jtag=${QV16JTAG:?QV16JTAG must name the qv16jtag program}
sim=${QV16SIM:?QV16SIM must name the qv16sim program}
limit=${QV16_FAULT_TIMEOUT:-120}   # seconds one run of the tool may take
FLASH_IMAGE_BYTES=34816            # main array (0x8000-0xFFFF), then information array (0x3000-0x37FF)
INFO_PAGE_BYTES=512

work=$(mktemp -d "${TMPDIR:-/tmp}/qv16fault.$want_row.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
mkdir tmp
cp "$src/examples/production.jtag" "$src/examples/blink.hex" "$src/examples/blink.txt" .
head -c $FLASH_IMAGE_BYTES /dev/zero > flash.bin

# The row's faults: qv16sim options, the script's main erase, the cells that
# cannot be erased.
sim_faults=()
stuck_cells=()
if [ "$row_faults" != - ]; then
    IFS=, read -r -a entries <<< "$row_faults"
    for f in "${entries[@]}"; do
        case $f in
        --*) sim_faults+=("$f") ;;
        mpage=*) sed -i "s/^erase_main\$/erase_mpage ${f#mpage=}/" production.jtag ;;
        *)
            sim_faults+=("--fault $f")
            case $f in
            erase-stuck=*)
                # The tool names an information-flash cell by its own address
                # (bus 0x8000-0x87FF is 0x3000-0x37FF).
                cell=${f#erase-stuck=}
                at=$((16#${cell#i} & ~1))
                [ "${cell#i}" != "$cell" ] && at=$((at - 0x5000))
                stuck_cells+=("$(printf '0x%04x' $at)")
                ;;
            esac
            ;;
        esac
    done
fi

failures=0
fail() {
    echo "$want_row: $*"
    failures=$((failures + 1))
}

# run_tool SCRIPT NAME SIM-OPTIONS: the tool on SCRIPT in a clean environment,
# bounded; standard output and error go to NAME.stdout and NAME.stderr.
run_tool() {
    local envs=(PATH="$PATH" HOME="$work" TMP="$work/tmp" QV16SIM="$sim" JTAG_PORT_ADDR=sim QV16SIM_OPTIONS="$3")
    local v
    for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!v:-}" ] && envs+=("$v=${!v}")
    done
    env -i "${envs[@]}" timeout -k 5 "$limit" "$jtag" -f "$1" < /dev/null > "$2.stdout" 2> "$2.stderr"
    local status=$?
    # Under a loaded wine, a program now and then never starts: it ends at once
    # with status 1 and not one byte on either stream, where every run of the
    # flow prints its banners. Such a start, and only such, is made once more.
    if [ $status -ne 0 ] && [[ $jtag == *-wine* ]] && [ ! -s "$2.stdout" ] && [ ! -s "$2.stderr" ]; then
        echo "fault_matrix: $2 run: $jtag started nothing (status $status), started once more" >&2
        env -i "${envs[@]}" timeout -k 5 "$limit" "$jtag" -f "$1" < /dev/null > "$2.stdout" 2> "$2.stderr"
        status=$?
    fi
    return $status
}

# check_run NAME STATUS PFL: ended by itself, exit status 1 when the PASS/FAIL
# log PFL holds a FAIL and 0 when it does not, no sanitizer report.
check_run() {
    local want=0
    grep -qx FAIL "$3" 2>/dev/null && want=1
    case $2 in
    "$want") ;;
    124|137) fail "$1 run: still running after $limit s, killed" ;;
    *) fail "$1 run: exit status $2, the PASS/FAIL log calls for $want" ;;
    esac
    if grep -q -E 'ERROR: [A-Za-z]+Sanitizer|runtime error:|UndefinedBehaviorSanitizer' "$1.stderr"; then
        fail "$1 run: sanitizer report on standard error"
    fi
}

# ---- bytes of program files and of the chip -----------------------------------------

# "address byte" lines (decimal address, two upper-case hex digits) of an Intel
# HEX file (*.hex) or a TI-TXT file.
file_bytes() {
    awk '
    function hex(s,   i, v) {
        v = 0; s = toupper(s)
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1
        return v
    }
    { sub(/\r$/, "") }
    FILENAME ~ /\.hex$/ {
        if (substr($0, 1, 1) != ":") next
        n = hex(substr($0, 2, 2)); a = hex(substr($0, 4, 4)); t = hex(substr($0, 8, 2))
        if (t == 4) base = hex(substr($0, 10, 4)) * 65536
        if (t == 2) base = hex(substr($0, 10, 4)) * 16
        if (t == 0) for (i = 0; i < n; i++) printf "%d %s\n", base + (a + i) % 65536, toupper(substr($0, 10 + 2 * i, 2))
        next
    }
    /^@/ { at = hex(substr($0, 2)); next }
    /^q/ { exit }
    { for (i = 1; i <= NF; i++) printf "%d %s\n", at++, toupper($i) }
    ' "$1"
}

# The flash the chip holds, from the image: "address byte" lines.
image_bytes() {
    od -An -v -tx1 flash.bin | tr -s ' ' '\n' | grep -v '^$' |
        awk '{ printf "%d %s\n", NR <= 32768 ? 32767 + NR : 12288 + NR - 32769, toupper($1) }'
}

# holds FILE: 0 when the chip holds every flash byte of FILE (and FILE has one).
holds() {
    awk 'FILENAME == ARGV[1] { chip[$1] = $2; next }
         ($1 in chip) { n++; if (chip[$1] != $2) bad++ }
         END { exit !(n > 0 && bad == 0) }' chip.bytes <(file_bytes "$1")
}

# erased START COUNT: 0 when the COUNT bytes from START read 0xFF, the bytes
# that prog_file writes excepted.
erased() {
    awk -v s="$1" -v e="$(($1 + $2))" '
        FILENAME == ARGV[1] { chip[$1] = $2; next }
        { programmed[$1] = 1 }
        END { for (a = s; a < e; a++) if (!(a in programmed) && chip[a] != "FF") bad++; exit bad > 0 }
    ' chip.bytes programmed.bytes
}

# read_holds FILE START COUNT RAM-KNOWN: 0 when FILE holds exactly the
# COUNT bytes from START and each is what the chip holds; bytes outside the
# flash are compared with what prog_file wrote when RAM-KNOWN is 1, else not at
# all.
read_holds() {
    awk -v s="$2" -v e="$(($2 + $3))" -v ram_known="$4" '
        FILENAME == ARGV[1] { chip[$1] = $2; next }
        FILENAME == ARGV[2] { programmed[$1] = $2; next }
        {
            n++
            if ($1 < s || $1 >= e || ($1 in seen)) bad++
            seen[$1] = 1
            want = ($1 in chip) ? chip[$1] : (ram_known && ($1 in programmed)) ? programmed[$1] : $2
            if (want != $2) bad++
        }
        END { exit !(n == e - s && bad == 0) }
    ' chip.bytes programmed.bytes <(file_bytes "$1")
}

hexnum() { echo $((16#$1)); }

# flash_only FILE: the flash bytes of FILE (main and information flash) as a
# TI-TXT file. A second run of the tool sees the flash image kept, but a fresh
# RAM, so it verifies the flash bytes only.
flash_only() {
    file_bytes "$1" | awk '
        ($1 >= 12288 && $1 < 14336) || $1 >= 32768 {
            if ($1 != next_at) { if (n) printf "\n"; printf "@%04X\n", $1; n = 0 }
            else if (n == 16) { printf "\n"; n = 0 }
            printf "%s%s", n ? " " : "", $2
            n++
            next_at = $1 + 1
        }
        END { if (n) printf "\n"; print "q" }'
}

# ---- the steps of the script and their lines in the PASS/FAIL log ------------------

# Every command from pfl_on up to pfl_off writes one line to the log.
steps=()
pfl_name=
reporting=0
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    line=${line//$'\t'/ }
    case $line in '' | \#*) continue ;; esac
    read -r -a words <<< "$line"
    [ ${#words[@]} -gt 0 ] || continue
    case ${words[0]} in
    pfl_file) pfl_name=${words[1]} ;;
    pfl_on) reporting=1 ;;
    pfl_off) reporting=0 ;;
    quit | exit) break ;;
    esac
    [ $reporting = 1 ] && steps+=("$line")
done < production.jtag

# The row's verdicts go to the adapter steps in order; the others must PASS.
# expected[i]: PASS, FAIL or x (the fault's window).
expected=()
column=0
for step in "${steps[@]}"; do
    v=P
    case ${step%% *} in
    pfl_on | print | close) ;;
    *)
        v=${row_verdicts[$column]:-?}
        column=$((column + 1))
        ;;
    esac
    case $v in
    P) expected+=(PASS) ;;
    F) expected+=(FAIL) ;;
    x) expected+=(x) ;;
    *) echo "fault_matrix: row $want_row: verdict '$v' is none of P, F, x"; exit 2 ;;
    esac
done
if [ $column -ne ${#row_verdicts[@]} ]; then
    echo "fault_matrix: the script has $column adapter steps, the row $want_row ${#row_verdicts[@]} verdicts"
    exit 2
fi

# ---- first run: the flow with the faults --------------------------------------------

options="--flash $work/flash.bin --stats $work/stats.txt"
for f in "${sim_faults[@]}"; do options+=" $f"; done
started=$SECONDS
run_tool production.jtag first "$options"
check_run first $? "$pfl_name"
took=$((SECONDS - started))
for cell in "${stuck_cells[@]}"; do
    grep -q "failed at cell $cell" first.stderr || fail "no message names the cell $cell that could not be erased"
done
# The tool keeps the adapter's block rule whatever the line does to it.
violations=$(awk '$1 == "block_violations" { print $2 }' stats.txt 2>/dev/null)
[ "${violations:-0}" = 0 ] || fail "the simulated adapter refused $violations command(s) that straddle a 16-word block"

actual=()
[ -f "$pfl_name" ] && mapfile -t actual < "$pfl_name"
if [ ${#actual[@]} -ne ${#steps[@]} ]; then
    fail "the PASS/FAIL log has ${#actual[@]} lines for ${#steps[@]} reported commands"
fi
verdict_failures=0
window=0
window_fail=0
for i in "${!steps[@]}"; do
    got=${actual[$i]:-none}
    if [ "${expected[$i]}" = x ]; then
        window=1
        if [ "$got" = FAIL ]; then
            window_fail=1
        elif [ "$got" != PASS ] || [ $window_fail = 1 ]; then
            verdict_failures=$((verdict_failures + 1))   # a PASS after the break
        fi
    elif [ "$got" != "${expected[$i]}" ]; then
        verdict_failures=$((verdict_failures + 1))
    fi
done
[ $verdict_failures -eq 0 ] || fail "$verdict_failures verdicts differ from the row"
[ $window = 0 ] || [ $window_fail = 1 ] || fail "no step of the fault's window FAILed"

# ---- honesty of every PASS -----------------------------------------------------------

image_bytes > chip.bytes
: > programmed.bytes
prog_passed=0
verified=()
for i in "${!steps[@]}"; do
    read -r -a words <<< "${steps[$i]}"
    [ "${words[0]}" = prog_file ] && file_bytes "${words[1]}" >> programmed.bytes
    case ${words[0]} in
    prog_file | verify_file)
        [[ " ${verified[*]} " == *" ${words[1]} "* ]] || verified+=("${words[1]}")
        ;;
    esac
done
for i in "${!steps[@]}"; do
    [ "${actual[$i]:-}" = PASS ] || continue
    step=${steps[$i]}
    read -r -a words <<< "$step"
    case ${words[0]} in
    prog_file | verify_file)
        holds "${words[1]}" || fail "'$step' PASSed, but the flash does not hold ${words[1]}"
        [ "${words[0]}" = prog_file ] && prog_passed=1
        ;;
    erase_main)
        erased $((16#8000)) 32768 || fail "'$step' PASSed, but the main flash is not erased"
        ;;
    erase_mpage)
        page=$(($(hexnum "${words[1]}") & ~(INFO_PAGE_BYTES - 1)))
        erased $page $INFO_PAGE_BYTES || fail "'$step' PASSed, but the page is not erased"
        ;;
    erase_ipage)
        page=$(($(hexnum "${words[1]}") & ~(INFO_PAGE_BYTES - 1)))
        erased $page $INFO_PAGE_BYTES || fail "'$step' PASSed, but the page is not erased"
        ;;
    read_file)
        if [ ! -f "${words[3]}" ]; then
            fail "'$step' PASSed without writing ${words[3]}"
        elif ! read_holds "${words[3]}" "$(hexnum "${words[1]}")" $((2 * $(hexnum "${words[2]}"))) $prog_passed; then
            fail "'$step' PASSed, but ${words[3]} is not what the chip holds"
        fi
        ;;
    esac
done

# ---- second run: fault-free, on the kept flash image --------------------------------

{
    echo "pfl_file second.pfl"
    echo "pfl_on"
    echo "open sim"
    echo "ident"
    for f in "${verified[@]}"; do echo "verify_file $f.flash.txt"; done
    echo "close"
    echo "pfl_off"
} > second.jtag
for f in "${verified[@]}"; do flash_only "$f" > "$f.flash.txt"; done
cp flash.bin flash.before
run_tool second.jtag second "--flash $work/flash.bin"
check_run second $? second.pfl
second=()
[ -f second.pfl ] && mapfile -t second < second.pfl
[ "${second[1]:-}" = PASS ] || fail "second run: open did not PASS"
for i in "${!verified[@]}"; do
    f=${verified[$i]}
    want=FAIL
    holds "$f" && want=PASS
    got=${second[$((3 + i))]:-none}
    [ "$got" = $want ] || fail "second run: verify_file $f gave $got, the flash image says $want"
done
cmp -s flash.bin flash.before || fail "second run: verifying changed the flash image"

# ---- report ---------------------------------------------------------------------------

if [ $failures -ne 0 ]; then
    echo "--- $want_row: faults '$row_faults', first run took $took s," \
         "$(grep -s '^exchanges ' stats.txt || echo 'no statistics')"
    printf '%-40s %-9s %s\n' "reported command" expected actual
    for i in "${!steps[@]}"; do
        e=${expected[$i]}
        [ "$e" = x ] && e="PASS/FAIL"
        printf '%-40s %-9s %s\n' "${steps[$i]:0:40}" "$e" "${actual[$i]:-none}"
    done
    echo "--- standard error of the first run (last 40 lines) ---"
    tail -n 40 first.stderr
    exit 1
fi
echo "$want_row: ok (faults '$row_faults', first run $took s, $(grep -s '^exchanges ' stats.txt))"
exit 0
