#!/usr/bin/env bash
# cmake --install of the build into an empty prefix: exactly the files a user
# gets (the programs, the man pages, the bash completion, README and
# examples), the installed qv16jtag running the production example against
# the qv16sim installed beside it, the man pages rendering with `man -l`
# without a warning and naming every command of `help`, and the completion
# offering the options and, after -f, file names.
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
  printf '%s\n' bin/qv16jtag bin/qv16sim share/man/man1/qv16jtag.1 share/man/man1/qv16sim.1 \
    share/bash-completion/completions/qv16jtag share/doc/qv16jtag/README.md
  (cd "$src" && find examples -type f | sed 's|^|share/doc/qv16jtag/|')
} | sort)
have=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$have" = "$want" ] || bad "installed files differ:"$'\n'"$(diff <(echo "$want") <(echo "$have"))"

# The installed programs find each other: QV16SIM is not set.
cp -r "$prefix/share/doc/qv16jtag/examples" "$work/flow"
(cd "$work/flow" && env -u QV16SIM JTAG_EXIT_STATUS=1 JTAG_PORT_ADDR=sim "$prefix/bin/qv16jtag" -f production.jtag \
   > run.log 2>&1) || { tail -20 "$work/flow/run.log"; bad "the installed qv16jtag did not PASS the production example"; }

# The man pages: rendered without a warning, with every section, the version,
# and (qv16jtag.1) every command the program lists in its help.
commands=$(echo help | "$prefix/bin/qv16jtag" 2>&1 | sed -n 's/^ *\([a-z_]*\) - .*/\1/p')
[ -n "$commands" ] || bad "no commands in the help"
for page in qv16jtag qv16sim; do
  file=$prefix/share/man/man1/$page.1
  text=$(MANWIDTH=80 MANPAGER=cat man --warnings -l "$file" 2> "$work/$page.warnings")
  [ -s "$work/$page.warnings" ] && bad "$page.1 renders with warnings: $(cat "$work/$page.warnings")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" <<<"$text" || bad "$page.1 has no $section section"
  done
  grep -q "qv16jtag $version" <<<"$text" || bad "$page.1 does not name version $version"
  if [ $page = qv16jtag ]; then
    # The names set in bold in the COMMANDS section: the words of its .B, .BI
    # and .BR lines.
    described=$(sed -n '/^\.SH COMMANDS/,/^\.SH ENVIRONMENT/p' "$file" | grep '^\.B' |
                sed 's/^\.B[IR]*//; s/\\f[BIRP]/ /g; s/[",]/ /g' | tr ' ' '\n' | grep -v '^$' | sort -u)
    for c in $commands; do
      grep -qx -- "$c" <<<"$described" || bad "qv16jtag.1 does not describe $c"
    done
    for o in -h --help -V --version -f --gang JTAG_PORT_ADDR JTAG_RESULT_LOG JTAG_EXIT_STATUS; do
      grep -q -- "$o" <<<"$text" || bad "qv16jtag.1 does not name $o"
    done
  fi
done

# The completion, as bash calls it.
complete_line() {   # WORD... : COMPREPLY for the last word
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qv16jtag; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$prefix/share/bash-completion/completions/qv16jtag" "$@"
}
[ "$(complete_line qv16jtag - | sort | tr '\n' ' ')" = "--gang --help --version -V -f -h " ] ||
  bad "options completed as: $(complete_line qv16jtag - | tr '\n' ' ')"
[ "$(cd "$work/flow" && complete_line qv16jtag -f production.j)" = production.jtag ] ||
  bad "file name after -f completed as: $(cd "$work/flow" && complete_line qv16jtag -f production.j)"
[ "$(cd "$work/flow" && complete_line qv16jtag --gang sim,sim -f bl | sort | tr '\n' ' ')" = "blink.hex blink.lst blink.txt " ] ||
  bad "file name after --gang ... -f completed as: $(cd "$work/flow" && complete_line qv16jtag --gang sim,sim -f bl)"
exit $fail
