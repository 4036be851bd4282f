#!/usr/bin/env bash
# The whole-process benchmark over file shapes and widths: for each shape (maketext's oneline, words,
# big5, binary) and each width, `reflowrun FILE W` (load, show, re-break, colour) against
# `fold -b -w W FILE`, and `reflowrun --window PNG FILE W` (the real window offscreen) when reflowrun
# has it; `cat FILE` per shape as the floor. The commands alternate, best of ROUNDS each (lib.sh).
# Both reflowruns run with --time, which gives the click's own work apart from the process: in the
# window, from the file dialog's answer to the painted window; without it, the procedure.
# Prints a Markdown table and summary lines against the goals: reflowrun/fold <= 0.5 (worst <= 1),
# reflowrun at width 2 <= 1.5 x cat, and the window's click <= 1.1 x the procedure (worst <= 1.3);
# the whole window process, Qt's start-up included, is shown beside it.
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

bench_prologue 5 "$@"
read -r -a shapes <<<"${SHAPES:-oneline words big5 binary}"
read -r -a widths <<<"${WIDTHS:-1 2 16 24 80 1000 1000000}"
mib=${SIZE_MIB:-64}
size=$((mib << 20))

usage=$("$REFLOWRUN" 2>&1 || true)
window=no
[[ $usage == *--window* ]] && window=yes
file=$BENCH_WORK/text
results=$BENCH_WORK/results  # shape width plain fold window, for the summary
: >"$results"

echo "$mib MiB files, best of $BENCH_ROUNDS, commands alternating; peak memory also as a multiple of the file size."
[[ $window == yes ]] || echo "reflowrun has no --window here: the window columns stay empty."
echo
echo "| shape | width | reflowrun s | fold s | reflowrun/fold | procedure s | click in window s | click/procedure | window process s | reflowrun peak | window peak |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"

declare -A catS
for shape in "${shapes[@]}"; do
  "$MAKETEXT" "$shape" "$size" "$file"
  cat "$file" >/dev/null  # the page cache holds it from here on, as it does for fold
  catCmd=(cat "$file")
  bench_forget catCmd
  for w in "${widths[@]}"; do
    plain=("$REFLOWRUN" --time "$file" "$w")
    foldCmd=(fold -b -w "$w" "$file")
    win=("$REFLOWRUN" --time --window "$BENCH_WORK/window.png" "$file" "$w")
    bench_forget plain foldCmd win
    names=(plain foldCmd catCmd)
    [[ $window == yes ]] && names+=(win)
    bench_alternate "$BENCH_ROUNDS" "${names[@]}"

    p=$(bench_seconds plain) f=$(bench_seconds foldCmd) pi=$(bench_inner plain) ws=- wp=- wi=- wr=-
    if [[ $window == yes ]]; then
      ws=$(bench_seconds win) wp=$(bench_peak win "$size") wi=$(bench_inner win) wr=$(bench_ratio "$wi" "$pi")
    fi
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$shape" "$w" "$p" "$f" \
      "$(bench_ratio "$p" "$f")" "$pi" "$wi" "$wr" "$ws" "$(bench_peak plain "$size")" "$wp"
    echo "$shape $w $p $f $pi $wi" >>"$results"
  done
  catS[$shape]=$(bench_seconds catCmd)
  rm -f "$file" "$BENCH_WORK/window.png"
done

echo
awk -v window="$window" '
  function num(x) { return x ~ /^[0-9.]+$/ && x > 0 }
  {
    if (num($3) && num($4)) {
      r = $3 / $4; n++; if (r <= 0.5) good++
      if (n == 1 || r > worst) { worst = r; at = $1 " width " $2 }
    } else bad++
    if (window == "yes") {
      if (num($5) && num($6)) {
        r = $6 / $5; wn++; if (r <= 1.1) wgood++
        if (wn == 1 || r > wworst) { wworst = r; wat = $1 " width " $2 }
      } else wbad++
    }
  }
  END {
    if (n) printf "worst reflowrun/fold: %.2f (%s); at most 0.5: %d of %d (goal: all, and the worst at most 1)\n", worst, at, good, n
    if (bad) printf "reflowrun/fold not measured (a run failed): %d\n", bad
    if (window != "yes") print "window: not measured (no --window)"
    else {
      if (wn) printf "worst click in window/procedure: %.2f (%s); at most 1.1: %d of %d (goal: all, and the worst at most 1.3)\n", wworst, wat, wgood, wn
      if (wbad) printf "click in window/procedure not measured (a run failed): %d\n", wbad
    }
  }' "$results"

for shape in "${shapes[@]}"; do
  p=$(awk -v s="$shape" '$1 == s && $2 == 2 { print $3 }' "$results")
  if [[ -z $p ]]; then
    echo "$shape: cat ${catS[$shape]} s (width 2 not in WIDTHS, no reflowrun/cat)"
  else
    echo "$shape: reflowrun at width 2 / cat = $(bench_ratio "$p" "${catS[$shape]}") ($p s / ${catS[$shape]} s; goal at most 1.5)"
  fi
done
bench_unchanged
