#!/usr/bin/env bash
# cmake --install of the build into an empty prefix: exactly the files a user
# gets (the programs, the compressed man pages, the bash completion, README,
# the copyright file, the compressed changelog and the examples), the
# installed qv16jtag running the production example against the qv16sim
# installed beside it, the installed demo.sh running from a copy of the
# examples folder, the man pages rendering with `man -l` without a warning
# and naming every command of `help`, and the completion, loaded on demand by
# bash-completion's loader, offering the options and, after -f, file names,
# a name with blanks as one word.
# Usage: install_test.sh BUILD-FOLDER VERSION
set -u
export LC_ALL=C
build=${1:?usage: install_test.sh BUILD-FOLDER VERSION}
version=${2:?}
src=${QV16_SOURCE_DIR:?}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv16install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "install: $*"; fail=1; }

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }

want=$( {
  printf '%s\n' bin/qv16jtag bin/qv16sim share/man/man1/qv16jtag.1.gz share/man/man1/qv16sim.1.gz \
    share/bash-completion/completions/qv16jtag share/doc/qv16jtag/README.md share/doc/qv16jtag/copyright \
    share/doc/qv16jtag/changelog.gz
  (cd "$src" && find examples -type f | sed 's|^|share/doc/qv16jtag/|')
} | sort)
have=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$have" = "$want" ] || bad "installed files differ:"$'\n'"$(diff <(echo "$want") <(echo "$have"))"

# The installed programs find each other: QV16SIM is not set.
cp -r "$prefix/share/doc/qv16jtag/examples" "$work/flow"
(cd "$work/flow" && env -u QV16SIM JTAG_EXIT_STATUS=1 JTAG_PORT_ADDR=sim "$prefix/bin/qv16jtag" -f production.jtag \
   > run.log 2>&1) || { tail -20 "$work/flow/run.log"; bad "the installed qv16jtag did not PASS the production example"; }

# The installed demo, from a copy of the examples folder (a name with a blank)
# far from any source tree, with the installed programs on PATH.
cp -r "$prefix/share/doc/qv16jtag/examples" "$work/my flow"
(cd "$work" && env -u QV16SIM -u JTAG_PORT_ADDR PATH="$prefix/bin:$PATH" "./my flow/demo.sh" > demo.log 2>&1) ||
  { tail -20 "$work/demo.log"; bad "the installed demo.sh did not PASS from a copy of the examples"; }
grep -qx '== demo: all steps PASS' "$work/demo.log" || bad "the installed demo.sh did not say all steps PASS"
[ -f "$work/my flow/demo/production.pfl" ] || bad "the installed demo.sh did not run in the copy's demo/"

# The man pages: rendered without a warning, with every section, the version,
# and (qv16jtag.1) every command the program lists in its help.
commands=$(echo help | "$prefix/bin/qv16jtag" 2>&1 | sed -n 's/^ *\([a-z_]*\) - .*/\1/p')
[ -n "$commands" ] || bad "no commands in the help"
for page in qv16jtag qv16sim; do
  file=$prefix/share/man/man1/$page.1.gz
  gzip -t "$file" || bad "$page.1.gz is no gzip file"
  text=$(MANWIDTH=80 MANPAGER=cat man --warnings -l "$file" 2> "$work/$page.warnings")
  [ -s "$work/$page.warnings" ] && bad "$page.1 renders with warnings: $(cat "$work/$page.warnings")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" <<<"$text" || bad "$page.1 has no $section section"
  done
  grep -q "qv16jtag $version" <<<"$text" || bad "$page.1 does not name version $version"
  if [ $page = qv16jtag ]; then
    # The names set in bold in the COMMANDS section: the words of its .B, .BI
    # and .BR lines.
    described=$(gzip -dc "$file" | sed -n '/^\.SH COMMANDS/,/^\.SH ENVIRONMENT/p' | grep '^\.B' |
                sed 's/^\.B[IR]*//; s/\\f[BIRP]/ /g; s/[",]/ /g' | tr ' ' '\n' | grep -v '^$' | sort -u)
    for c in $commands; do
      grep -qx -- "$c" <<<"$described" || bad "qv16jtag.1 does not describe $c"
    done
    for o in -h --help -V --version -f --gang JTAG_PORT_ADDR JTAG_RESULT_LOG JTAG_EXIT_STATUS; do
      grep -q -- "$o" <<<"$text" || bad "qv16jtag.1 does not name $o"
    done
  fi
done

# The completion as bash calls it, loaded the way bash-completion loads it
# on demand: by its loader, from the completions folder of the prefix.
loader=/usr/share/bash-completion/bash_completion
[ -f "$loader" ] || { bad "no $loader (apt-get install bash-completion)"; exit 1; }
complete_line() {   # WORD... : COMPREPLY for the last word, one entry a line
  XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR="$work/none" bash -c '
    source "$1" || exit 1; shift
    complete -p qv16jtag > /dev/null 2>&1 && { echo "loaded before it was asked for"; exit 1; }
    if declare -F _comp_load > /dev/null; then _comp_load qv16jtag; else __load_completion qv16jtag; fi
    [ "$(complete -p qv16jtag 2>/dev/null)" = "complete -F _qv16jtag qv16jtag" ] || { echo "not loaded"; exit 1; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qv16jtag; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$loader" "$@"
}
[ "$(complete_line qv16jtag - | sort | tr '\n' ' ')" = "--gang --help --version -V -f -h " ] ||
  bad "options completed as: $(complete_line qv16jtag - | tr '\n' ' ')"
[ "$(cd "$work/flow" && complete_line qv16jtag -f production.j)" = production.jtag ] ||
  bad "file name after -f completed as: $(cd "$work/flow" && complete_line qv16jtag -f production.j)"
[ "$(cd "$work/flow" && complete_line qv16jtag --gang sim,sim -f bl | sort | tr '\n' ' ')" = "blink.hex blink.lst blink.txt " ] ||
  bad "file name after --gang ... -f completed as: $(cd "$work/flow" && complete_line qv16jtag --gang sim,sim -f bl)"
# A name with blanks is one candidate, however the word typed so far is quoted.
: > "$work/flow/my flow.jtag"
for typed in my 'my\ f' "'my f" '"my f'; do
  got=$(cd "$work/flow" && complete_line qv16jtag -f "$typed")
  [ "$got" = "my flow.jtag" ] || bad "file name after -f $typed completed as: $(tr '\n' '|' <<<"$got")"
done
exit $fail
