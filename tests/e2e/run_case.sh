#!/usr/bin/env bash
# Runs one end-to-end case: the real qv16jtag on the case's script, in a fresh
# work folder, compared with the expected standard output, standard error and
# files. See tests/e2e/README.md for the layout of a case.
set -u
case_dir=$(cd "$1" && pwd)
name=$(basename "$case_dir")
src=${QV16_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
jtag=${QV16JTAG:?QV16JTAG must name the qv16jtag program}
limit=${QV16_E2E_TIMEOUT:-240}

work=$(mktemp -d "${TMPDIR:-/tmp}/qv16e2e.$name.XXXXXX")
# Beside the work folder: the simulator's figures, one file per run of it.
simstats=$(mktemp -d "${TMPDIR:-/tmp}/qv16e2e.$name.sim.XXXXXX")
trap 'rm -rf "$work" "$simstats"' EXIT
mkdir -p "$work/tmp"

# The tool starts qv16sim itself (QV16SIM, QV16SIM_OPTIONS): it gets a stand-in
# that runs the real one with a --stats file of its own, so that the case can
# be failed when the simulated adapter refused a command for the block rule.
# Nothing the tool prints changes. A case that names QV16SIM itself keeps it.
# Under wine (QV16_E2E_OS=windows) the tool starts a Windows program, which a
# script cannot stand in for: there the COM port runs' wrapper gives the native
# simulators it starts their --stats files (QV16_E2E_SIM_STATS), and the
# named-pipe runs go without this check.
real_sim=${QV16SIM:-$(dirname "$jtag")/qv16sim}
sim_stats_env=()
if [ "${QV16_E2E_OS:-posix}" = windows ]; then
  sim_stats_env=(QV16_E2E_SIM_STATS="$simstats")
elif [ -x "$real_sim" ]; then
  printf '#!/usr/bin/env bash\nexec %q "$@" --stats %q/run.$$.stats\n' "$real_sim" "$simstats" > "$simstats/qv16sim"
  chmod +x "$simstats/qv16sim"
  QV16SIM=$simstats/qv16sim
fi
for f in "$case_dir"/*; do
  case $(basename "$f") in
    expected.stdout|expected.stderr|expected.files|status|env|args|stdin|check.sh|setup.sh|posix-only) ;;
    *) cp -r "$f" "$work/" ;;
  esac
done

subst() { sed -e "s|@WORK@|$work|g" -e "s|@SRC@|$src|g"; }

# A clean environment: only what the case sets reaches the tool.
envs=(PATH="$PATH" HOME="$work" TMP="$work/tmp" QV16SIM="${QV16SIM:-}" "${sim_stats_env[@]}")
for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
if [ -f "$case_dir/env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    [ -z "$line" ] && continue
    case $line in \#*) continue ;; esac
    envs+=("$(printf '%s' "$line" | subst)")
  done < "$case_dir/env"
fi

if [ -f "$case_dir/args" ]; then
  read -r -a args <<< "$(subst < "$case_dir/args")"
else
  args=(-f script.jtag)
fi
input=/dev/null
[ -f "$case_dir/stdin" ] && input="$case_dir/stdin"

if [ -x "$case_dir/setup.sh" ]; then
  if ! (cd "$work" && CASE_DIR="$case_dir" SRC="$src" "$case_dir/setup.sh"); then
    echo "$name: setup.sh failed"
    exit 1
  fi
fi

cd "$work"
env -i "${envs[@]}" timeout -k 5 "$limit" "$jtag" "${args[@]}" < "$input" > "$work/.stdout" 2> "$work/.stderr"
status=$?
cd - >/dev/null

fail=0
want_status=0
[ -f "$case_dir/status" ] && want_status=$(cat "$case_dir/status")
if [ "$status" != "$want_status" ]; then
  echo "$name: exit status $status, expected $want_status"
  [ "$status" = 124 ] && echo "$name: timed out after $limit s"
  fail=1
fi

# The time a file command took, in its line of what it did, is the wall
# clock's: compared as @SECONDS@.
seconds_out() { sed -E 's/^((prog_file|verify_file|read_file|program): .* in )[0-9]+\.[0-9]{2} s$/\1@SECONDS@ s/' "$1"; }

compare() {   # expected-file actual-file label
  seconds_out "$2" > "$work/.actual"
  if [ "${QV16_E2E_UPDATE:-}" = 1 ]; then
    sed -e "s|$work|@WORK@|g" "$work/.actual" > "$1"
    rm -f "$work/.actual"
    return
  fi
  if ! diff -u <(subst < "$1") "$work/.actual" > "$work/.diff"; then
    echo "$name: $3 differs (- expected, + actual):"
    cat "$work/.diff"
    fail=1
  fi
  rm -f "$work/.actual"
}
[ -f "$case_dir/expected.stdout" ] && compare "$case_dir/expected.stdout" "$work/.stdout" "standard output"
[ -f "$case_dir/expected.stderr" ] && compare "$case_dir/expected.stderr" "$work/.stderr" "standard error"
# Intel HEX files written on Windows end their lines with CR LF: every line
# must, and the lines are then compared without it.
os_line_ends() {   # file: the file as it would be written on POSIX, in $work/.lf
  local file=$1
  if [ "${QV16_E2E_OS:-posix}" = windows ] && [[ $file == *.hex ]]; then
    if [ -s "$file" ] && [ "$(grep -c $'\r$' "$file")" != "$(wc -l < "$file")" ]; then
      echo "$name: $(basename "$file") has lines that do not end with CR LF"
      fail=1
    fi
    sed -e $'s/\r$//' "$file" > "$work/.lf"
  else
    cp "$file" "$work/.lf"
  fi
}
if [ -d "$case_dir/expected.files" ]; then
  for f in "$case_dir"/expected.files/*; do
    rel=$(basename "$f")
    if [ ! -f "$work/$rel" ]; then
      echo "$name: file $rel was not written"; fail=1
    else
      os_line_ends "$work/$rel"
      compare "$f" "$work/.lf" "file $rel"
    fi
  done
fi
# A check.sh that exits 77 has checked what it could, but could not run all it
# checks here (it has said why): the case is skipped unless it failed.
skipped=0
if [ -x "$case_dir/check.sh" ]; then
  (cd "$work" && CASE_DIR="$case_dir" SRC="$src" "$case_dir/check.sh")
  case $? in
  0) ;;
  77) skipped=1 ;;
  *) echo "$name: check.sh failed"; fail=1 ;;
  esac
fi
# Every run of the simulator that ended by itself left its figures.
violations=$(cat "$simstats"/run.*.stats 2>/dev/null | awk '$1 == "block_violations" { n += $2 } END { print n + 0 }')
if [ "$violations" != 0 ]; then
  echo "$name: the simulated adapter refused $violations command(s) that straddle a 16-word block"
  fail=1
fi
if [ $fail -ne 0 ]; then
  echo "--- standard error of $name ---"; tail -n 40 "$work/.stderr"
  exit 1
fi
[ $skipped = 1 ] && exit 77
exit 0
