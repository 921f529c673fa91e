#!/usr/bin/env bash
# The layer rule of the tool's folders: a file includes headers of its own
# folder and of folders below it only, in the order
#   console > production > files > library > cpu > adapter > diag > platform
# chip/ (what the tool and the simulator both know) may be included by any of
# them and includes none; sim/ includes nothing of the tool but chip/.
# Prints every include that breaks the rule; exit 1 when there is one.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
order="platform diag adapter cpu library files production console"
rank() {
  local i=0 f
  for f in $order; do
    [ "$f" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}
bad=0
for dir in $order chip sim; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${hit#*:*:}")
    target=${header%%/*}
    [ "$target" = "$header" ] && continue   # a header beside the file
    ok=1
    case $dir in
      chip) ok=0 ;;
      sim)  case $target in sim|chip) ;; *) ok=0 ;; esac ;;
      *)    if [ "$target" != chip ]; then
              t=$(rank "$target")
              if [ "$t" -lt 0 ] || [ "$t" -gt "$(rank "$dir")" ]; then ok=0; fi
            fi ;;
    esac
    if [ $ok = 0 ]; then
      echo "layer rule: $file includes $header"
      bad=1
    fi
  done < <(grep -rn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" 2>/dev/null)
done
exit $bad
