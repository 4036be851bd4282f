#!/usr/bin/env bash
# The whole-process benchmark over file shapes and widths: for each shape (maketext's oneline, words,
# big5, binary) and each width, `reflowrun FILE W` (load, show, re-break, colour) against
# `fold -b -w W FILE`, and `reflowrun --window PNG FILE W` (the real window offscreen) when reflowrun
# has it; `cat FILE` per shape as the floor. The commands alternate, best of ROUNDS each (lib.sh).
# Prints a Markdown table and summary lines against the goals: reflowrun/fold <= 0.5,
# window/reflowrun <= 1.1.
#
# Usage: bench/matrix.sh BUILD_DIR [ROUNDS]          (ROUNDS defaults to 5)
#   SHAPES="oneline words big5 binary"  WIDTHS="1 2 16 24 80 1000 1000000"  SIZE_MIB=64
#   pick a subset for a quick run, e.g. SHAPES=big5 WIDTHS="2 80" SIZE_MIB=16 bench/matrix.sh build 3
#   BENCH_TIMEOUT=SECONDS gives up on a run that takes longer (shown as "fail").
# shellcheck disable=SC2034  # the command arrays are run by name, in lib.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

build=${1:?usage: bench/matrix.sh BUILD_DIR [ROUNDS]}
rounds=${2:-5}
read -r -a shapes <<<"${SHAPES:-oneline words big5 binary}"
read -r -a widths <<<"${WIDTHS:-1 2 16 24 80 1000 1000000}"
mib=${SIZE_MIB:-64}
size=$((mib << 20))

maketext=$(bench_maketext "$build")
bench_reflowrun "$build"
reflowrun=$REFLOWRUN
bench_workdir
usage=$("$reflowrun" 2>&1 || true)
window=no
[[ $usage == *--window* ]] && window=yes
file=$BENCH_WORK/text
results=$BENCH_WORK/results  # shape width plain fold window, for the summary
: >"$results"

echo "$mib MiB files, best of $rounds, commands alternating; peak memory also as a multiple of the file size."
[[ $window == yes ]] || echo "reflowrun has no --window here: the window columns stay empty."
echo
echo "| shape | width | reflowrun s | fold s | reflowrun/fold | window s | window/reflowrun | reflowrun peak | window peak |"
echo "|---|---|---|---|---|---|---|---|---|"

declare -A catS
for shape in "${shapes[@]}"; do
  "$maketext" "$shape" "$size" "$file"
  cat "$file" >/dev/null  # the page cache holds it from here on, as it does for fold
  catCmd=(cat "$file")
  bench_forget catCmd
  for w in "${widths[@]}"; do
    plain=("$reflowrun" "$file" "$w")
    foldCmd=(fold -b -w "$w" "$file")
    win=("$reflowrun" --window "$BENCH_WORK/window.png" "$file" "$w")
    bench_forget plain foldCmd win
    names=(plain foldCmd catCmd)
    [[ $window == yes ]] && names+=(win)
    bench_alternate "$rounds" "${names[@]}"

    p=$(bench_seconds plain) f=$(bench_seconds foldCmd) ws=- wp=- wr=-
    if [[ $window == yes ]]; then
      ws=$(bench_seconds win) wp=$(bench_peak win "$size") wr=$(bench_ratio "$ws" "$p")
    fi
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$shape" "$w" "$p" "$f" \
      "$(bench_ratio "$p" "$f")" "$ws" "$wr" "$(bench_peak plain "$size")" "$wp"
    echo "$shape $w $p $f $ws" >>"$results"
  done
  catS[$shape]=$(bench_seconds catCmd)
  rm -f "$file" "$BENCH_WORK/window.png"
done

echo
awk -v window="$window" '
  function num(x) { return x ~ /^[0-9.]+$/ }
  function ratio(a, b) { return a / (b == 0 ? 0.01 : b) }
  {
    if (num($3) && (!seen++ || $3 < fastest)) fastest = $3
    if (num($3) && num($4)) {
      r = ratio($3, $4); n++; if (r <= 0.5) good++
      if (n == 1 || r > worst) { worst = r; at = $1 " width " $2 }
    } else bad++
    if (window == "yes") {
      if (num($5) && num($3)) {
        r = ratio($5, $3); wn++; if (r <= 1.1) wgood++
        if (wn == 1 || r > wworst) { wworst = r; wat = $1 " width " $2 }
      } else wbad++
    }
  }
  END {
    if (seen && fastest < 0.1)
      printf "note: reflowrun took as little as %.2f s; GNU time counts in 0.01 s, so ratios this small are coarse (a larger SIZE_MIB gives finer ones)\n", fastest
    if (n) printf "worst reflowrun/fold: %.2f (%s); at most 0.5 (the goal): %d of %d\n", worst, at, good, n
    if (bad) printf "reflowrun/fold not measured (a run failed): %d\n", bad
    if (window != "yes") print "window/reflowrun: not measured (no --window)"
    else {
      if (wn) printf "worst window/reflowrun: %.2f (%s); at most 1.1 (the goal): %d of %d\n", wworst, wat, wgood, wn
      if (wbad) printf "window/reflowrun not measured (a run failed): %d\n", wbad
    }
  }' "$results"

for shape in "${shapes[@]}"; do
  p=$(awk -v s="$shape" '$1 == s && $2 == 2 { print $3 }' "$results")
  if [[ -z $p ]]; then
    echo "$shape: cat ${catS[$shape]} s (width 2 not in WIDTHS, no reflowrun/cat)"
  else
    # GNU time counts in 0.01 s: a cat under that makes the ratio a lower bound.
    atLeast=
    [[ ${catS[$shape]} == 0.00 ]] && atLeast="at least "
    echo "$shape: reflowrun at width 2 / cat = $atLeast$(bench_ratio "$p" "${catS[$shape]}") ($p s / ${catS[$shape]} s)"
  fi
done
bench_unchanged "$build"
