#!/usr/bin/env bash
# make package's Debian package, built by CPack from this build: its name,
# its fields (Depends computed from the programs: libc, the C++ runtime, and
# libedit's package when the prompt is linked with it; bash-completion
# recommended, whose loader reads the completion), its files (compressed man
# pages, the copyright file, a changelog whose latest entry is this version),
# stripped programs, the packaged qv16jtag printing the version of the build,
# and lintian finding no error in it.
# Usage: deb_test.sh BUILD-FOLDER VERSION LIBEDIT(ON/OFF) CPACK
set -u
export LC_ALL=C
build=${1:?usage: deb_test.sh BUILD-FOLDER VERSION LIBEDIT CPACK}
version=${2:?}
libedit=${3:?}
cpack=${4:?}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv16deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "deb: $*"; fail=1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/qv16jtag_${version}_$arch.deb
[ -f "$deb" ] || { ls "$work"; bad "no $(basename "$deb")"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qv16jtag ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || bad "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
[ -n "$(field Description)" ] || bad "no Description"
depends=$(field Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")   # the package names alone
for pkg in libc6 libstdc++6; do
  grep -qxF -- "$pkg" <<<"$names" || bad "Depends lacks $pkg: $depends"
done
if [ "$libedit" = ON ]; then
  grep -qxF libedit2 <<<"$names" || bad "Depends lacks libedit2: $depends"
else
  grep -q libedit <<<"$names" && bad "Depends names libedit, which is not linked: $depends"
fi

recommends=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$(field Recommends)")
grep -qxF bash-completion <<<"$recommends" || bad "Recommends lacks bash-completion: $(field Recommends)"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/qv16jtag ./usr/bin/qv16sim ./usr/share/man/man1/qv16jtag.1.gz ./usr/share/man/man1/qv16sim.1.gz \
         ./usr/share/bash-completion/completions/qv16jtag ./usr/share/doc/qv16jtag/README.md \
         ./usr/share/doc/qv16jtag/copyright ./usr/share/doc/qv16jtag/changelog.gz \
         ./usr/share/doc/qv16jtag/examples/production.jtag; do
  grep -qx -- "$f" <<<"$contents" || bad "the package lacks $f"
done

dpkg-deb -x "$deb" "$work/root"
for p in qv16jtag qv16sim; do
  readelf -S "$work/root/usr/bin/$p" | grep -q '\.symtab' && bad "$p is not stripped"
done
out=$("$work/root/usr/bin/qv16jtag" --version 2>&1 < /dev/null)
grep -qw -- "$version" <<<"$out" || bad "the packaged qv16jtag --version prints: $out"
# A new version needs its changelog entry: the latest one names it.
latest=$(gzip -dc "$work/root/usr/share/doc/qv16jtag/changelog.gz" | head -1)
[[ $latest == "qv16jtag ($version) "* ]] || bad "the changelog's latest entry is not $version: $latest"

if ! command -v lintian > /dev/null; then
  bad "no lintian (apt-get install lintian)"
else
  # Exit status 1 for an error found, 2 when lintian itself failed.
  lintian --fail-on error --no-tag-display-limit "$deb" > "$work/lintian.log" 2>&1
  rc=$?
  [ $rc -eq 0 ] || { cat "$work/lintian.log"; bad "lintian finds errors in the package (exit $rc)"; }
fi
exit $fail
