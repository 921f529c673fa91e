#!/usr/bin/env bash
# make bench: runs every benchmark of bench/ (built into <build>/bench/) one after
# the other, keeps each one's output in <build>/bench/logs/, and prints one report:
# the headline figure of each benchmark, then the per-step table of the flow.
# A benchmark that is missing, fails or runs too long gets n/a in its cells; the
# rest still run. Usage: bash bench/run_all.sh [build folder]   (exit 1 on any n/a)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build="$root/$build" ;; esac
bin="$build/bench"
logs="$bin/logs"
mkdir -p "$logs"
limit=${BENCH_TIMEOUT:-300}   # seconds per benchmark

export QV16SIM="$build/qv16sim" QV16JTAG="$build/qv16jtag" QV16_SOURCE_DIR="$root"
unset JTAG_PORT_ADDR JTAG_PORT_TYPE   # the benchmarks pick their own ports

# Known benchmarks first, in this order; any other bench/*_bench.cpp after them.
order="simcpu_core_bench sim_dr_shift_bench adapter_queue_bench library_flash_bench adapter_pp_bench console_flow_bench debug_next_bench"
for src in "$root"/bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  case " $order " in *" $name "*) ;; *) order="$order $name" ;; esac
done

declare -A state   # name -> ok | missing | failed (exit N) | timed out
failures=0
for name in $order; do
  if [ ! -f "$root/bench/$name.cpp" ]; then continue; fi
  if [ ! -x "$bin/$name" ]; then
    state[$name]="missing (not built: no $bin/$name)"
    failures=$((failures + 1))
    continue
  fi
  echo "bench: running $name" >&2
  timeout --kill-after=10 "$limit" "$bin/$name" > "$logs/$name.out" 2> "$logs/$name.err" < /dev/null
  rc=$?
  case $rc in
    0) state[$name]="ok" ;;
    124|137) state[$name]="timed out after ${limit} s"; failures=$((failures + 1)) ;;
    *) state[$name]="failed (exit $rc)"; failures=$((failures + 1)) ;;
  esac
done

# figure LABEL BENCH VALUE: one row of the headline table; VALUE empty = n/a.
figure() {
  local value=$3 st=${state[$2]:-missing}
  if [ "$st" != ok ]; then value="n/a (${st%% (*})"
  elif [ -z "$value" ]; then value="n/a (output not recognised)"; failures=$((failures + 1))
  fi
  printf '%-40s %-34s %s\n' "$1" "$value" "$2"
}
out() { cat "$logs/$1.out" 2>/dev/null; }

echo
echo "== benchmark report: $build (each benchmark's output in $logs)"
echo
printf '%-40s %-34s %s\n' "figure" "value" "benchmark"
figure "CPU core" simcpu_core_bench \
  "$(out simcpu_core_bench | sed -n 's/^cpu core: \([0-9]*\) instructions\/s.*/\1 instructions\/s/p' | head -1)"
figure "PSA funclet on the CPU core" simcpu_core_bench \
  "$(out simcpu_core_bench | sed -n 's/.*psa funclet[^:]*: \([0-9]*\) instructions\/s.*/\1 instructions\/s/p' | head -1)"
figure "DR shifts through the pseudo-terminal" sim_dr_shift_bench \
  "$(out sim_dr_shift_bench | grep -o '[0-9.]* million DR shifts/s' | head -1)"
figure "host CPU per queued DR shift (USB)" adapter_queue_bench \
  "$(out adapter_queue_bench | sed -n 's/.*host CPU per queued DR shift: \([0-9]*\) ns mean.*/\1 ns/p' | head -1)"
figure "wall time per DR shift, sim included" adapter_queue_bench \
  "$(out adapter_queue_bench | sed -n 's/.*wall time per shift[^:]*: \([0-9]*\) ns.*/\1 ns/p' | head -1)"
figure "wmem 32 KB + verify, wall (USB)" library_flash_bench \
  "$(out library_flash_bench | awk '/^  step alone/ { v = $10 " s wall, " $11 " s target" } END { print v }')"
figure "parallel cable clock, 4-wire paced" adapter_pp_bench \
  "$(out adapter_pp_bench | sed -n 's/^  4-wire  *\([0-9]*\) JTAG clocks\/s.*/\1 JTAG clocks\/s/p' | head -1)"
figure "production.jtag on the cable, 4-wire" adapter_pp_bench \
  "$(out adapter_pp_bench | sed -n 's/^  production flow 4W  *\([0-9.]*\) s.*/\1 s wall/p' | head -1)"
# headline HZ KIND: kB/s of prog_file + verify_file at HZ by the formula or the
# model, with its ratio to the floor.
headline() {
  out console_flow_bench | sed -n "s/^prog+verify 32 KB at $1 Hz:.* \([0-9.]*\) kB\/s by the $2 ([0-9.]* s, \([0-9.]*x\) the floor).*/\1 kB\/s, \2 the floor/p" | head -1
}
floor_of() {
  out console_flow_bench | sed -n "s/^prog+verify 32 KB at $1 Hz:.* floor \([0-9.]*\) kB\/s (\([0-9.]*\) s).*/\1 kB\/s (\2 s)/p" | head -1
}
for hz in 100000 1000000 8000000; do
  label="$((hz / 1000)) kHz"
  [ "$hz" -ge 1000000 ] && label="$((hz / 1000000)) MHz"
  figure "prog+verify 32 KB, $label, formula" console_flow_bench "$(headline $hz formula)"
  figure "prog+verify 32 KB, $label, model" console_flow_bench "$(headline $hz model)"
  figure "prog+verify 32 KB, $label, floor" console_flow_bench "$(floor_of $hz)"
done
# board LABEL [SETTLE]: the board cycle at 1 MHz by the model, with its ratio to the floor.
board() {
  local with=""
  [ -n "${2:-}" ] && with=" with JTAG_SUPPLY_SETTLE_MS=$2"
  figure "$1" console_flow_bench "$(out console_flow_bench | sed -n "s/^board cycle at 1000000 Hz ([^)]*)$with: \([0-9.]*\) s by the model;.* floor \([0-9.]*\) s (.*), \([0-9.]*x\) the floor$/\1 s, floor \2 s, \3/p" | head -1)"
}
board "board cycle, 1 MHz, model"
board "board cycle, 1 MHz, settle 50 ms, model" 50
figure "prog+verify exchanges per KB, 100 kHz" console_flow_bench \
  "$(out console_flow_bench | sed -n 's/^prog+verify 32 KB at 100000 Hz:.* \([0-9.]*\) exchanges per KB.*/\1/p' | head -1)"
figure "host CPU of the estimate, 1 MHz" console_flow_bench \
  "$(out console_flow_bench | sed -n 's/^prog+verify 32 KB at 1000000 Hz:.* host CPU \([0-9.]*\) %.*/\1 %/p' | head -1)"
figure "2046 records, descending / in order" console_flow_bench \
  "$(out console_flow_bench | sed -n 's/^2046 records at 100000 Hz: .*(\([0-9.]*x\))$/\1 the exchanges/p' | head -1)"
figure "debugger next, per step (USB model)" debug_next_bench \
  "$(out debug_next_bench | sed -n 's/^debugger: .*: \([0-9.]*\) exchanges, \([0-9.]*\) flash erases, .* \([0-9.]*\) ms each$/\1 exchanges, \2 erases, \3 ms/p' | head -1)"
if out console_flow_bench | grep -q '^path '; then   # a table, perhaps with n/a cells
  printf '%-40s %-34s %s\n' "production steps (table below)" "see below" console_flow_bench
else
  figure "production steps (table below)" console_flow_bench ""
fi
for name in $order; do   # benchmarks this report has no figure for
  case " simcpu_core_bench sim_dr_shift_bench adapter_queue_bench library_flash_bench adapter_pp_bench console_flow_bench debug_next_bench " in
    *" $name "*) ;;
    *) figure "(other)" "$name" "$( [ "${state[$name]:-}" = ok ] && echo "ran, see its log")" ;;
  esac
done

echo
if out console_flow_bench | grep -q '^path '; then
  out console_flow_bench
else
  # The flow did not run: the table's frame with n/a in every cell.
  echo "production steps with a 32 KB image: n/a (console_flow_bench ${state[console_flow_bench]:-missing})"
  printf '%-8s %7s %-11s %9s %9s %10s %10s %8s %10s %8s %8s %8s %8s %8s %9s %9s %10s\n' path "tck kHz" step \
    exchanges "tool exch" bytes-\>sim bytes\<-sim funclets tck "tool cpu" "sim cpu" "wall s" "target s" "own s" \
    "est. s" "model s" "model exch"
  for row in "USB 100" "USB 1000" "USB 8000" "parallel 50"; do
    for step in open+close ident erase_main prog_file verify_file read_file prog_2046 prog_2046d board; do
      printf '%-8s %7s %-11s %9s %9s %10s %10s %8s %10s %8s %8s %8s %8s %8s %9s %9s %10s\n' $row $step n/a n/a n/a \
        n/a n/a n/a n/a n/a n/a n/a n/a n/a n/a n/a
    done
  done
fi

echo
if [ "$failures" -gt 0 ]; then
  for name in $order; do
    st=${state[$name]:-}
    case $st in
      ''|ok) ;;
      missing*) echo "bench: $name $st" ;;
      *) echo "bench: $name $st (see $logs/$name.err)" ;;
    esac
  done
  echo "bench: $failures n/a figure(s) or failed benchmark(s)"
  exit 1
fi
echo "bench: all benchmarks ran"
