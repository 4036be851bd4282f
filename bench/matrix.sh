#!/usr/bin/env bash
# The whole-process benchmark over file shapes and widths: for each shape (maketext's oneline, words,
# big5, binary, and big5line and binaryline: Big5 text and random bytes with no line break) and each width, `reflowrun FILE W` (load, show, re-break, colour) against
# `fold -b -w W FILE`, and `reflowrun --window PNG FILE W` (the real window offscreen) when reflowrun
# has it; `cat FILE` per shape as the floor. The commands alternate, best of ROUNDS each (lib.sh).
# Both reflowruns run with --time, which gives the click's own work apart from the process: in the
# window, from the file dialog's answer to the painted window; without it, the procedure.
# Prints a Markdown table and summary lines against the goals: reflowrun/fold <= 0.5 (worst <= 1),
# reflowrun at width 2 <= 1.5 x cat, and the window's click <= 1.1 x the procedure (worst <= 1.3);
# the whole window process, Qt's start-up included, is shown beside it. The long-paragraph widths
# (10^7, 10^8 and 2147483647, "whole": not smaller than the file, so a file without line breaks is
# one paragraph) get one more summary: their click in the window against the same file's click at
# width 80 (goal at most 1.3, aim 1.1).
#
# Usage: bench/matrix.sh BUILD_DIR [ROUNDS]          (ROUNDS defaults to 5)
#   SHAPES="oneline words big5 binary big5line binaryline"  SIZE_MIB=64
#   WIDTHS="1 2 16 24 80 1000 1000000 10000000 100000000 2147483647"
#   pick a subset for a quick run, e.g. SHAPES=big5 WIDTHS="2 80" SIZE_MIB=16 bench/matrix.sh build 3
#   BENCH_TIMEOUT=SECONDS gives up on a run that takes longer (shown as "fail").
# shellcheck disable=SC2034  # the command arrays are run by name, in lib.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

bench_prologue 5 "$@"
read -r -a shapes <<<"${SHAPES:-oneline words big5 binary big5line binaryline}"
read -r -a widths <<<"${WIDTHS:-1 2 16 24 80 1000 1000000 10000000 100000000 2147483647}"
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
    wl=$w
    ((w == 2147483647)) && wl="$w (whole)"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$shape" "$wl" "$p" "$f" \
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

# Long paragraphs: the click at each long width against the click at width 80 of the same file.
if [[ $window == yes ]]; then
  awk '
    function num(x) { return x ~ /^[0-9.]+$/ && x > 0 }
    function label(w) { return w == 2147483647 ? "whole" : w == 10000000 ? "10^7" : w == 100000000 ? "10^8" : w }
    { click[$1, $2] = $6; if (!($1 in seen)) { seen[$1] = 1; order[++shapes] = $1 } }
    $2 >= 10000000 { long[$1] = long[$1] " " $2 }
    END {
      for (i = 1; i <= shapes; i++) {
        s = order[i]
        if (long[s] == "") continue
        if (!num(click[s, 80])) { printf "%s: long-paragraph clicks not compared (no click at width 80)\n", s; continue }
        line = ""; k = split(long[s], ws, " ")
        for (j = 1; j <= k; j++) {
          w = ws[j]
          if (!num(click[s, w])) { line = line sprintf(", %s -", label(w)); continue }
          r = click[s, w] / click[s, 80]; n++; if (r <= 1.1) aim++; if (r <= 1.3) good++
          if (n == 1 || r > worst) { worst = r; at = s " " label(w) }
          line = line sprintf(", %s %.2f (%s s)", label(w), r, click[s, w])
        }
        printf "%s: click in window / at width 80 (%s s)%s\n", s, click[s, 80], line
      }
      if (n) printf "worst long-paragraph click / width 80: %.2f (%s); at most 1.3: %d of %d, at most 1.1: %d of %d (goal: all at most 1.3, aim 1.1)\n", worst, at, good, n, aim, n
    }' "$results"
fi

for shape in "${shapes[@]}"; do
  p=$(awk -v s="$shape" '$1 == s && $2 == 2 { print $3 }' "$results")
  if [[ -z $p ]]; then
    echo "$shape: cat ${catS[$shape]} s (width 2 not in WIDTHS, no reflowrun/cat)"
  else
    echo "$shape: reflowrun at width 2 / cat = $(bench_ratio "$p" "${catS[$shape]}") ($p s / ${catS[$shape]} s; goal at most 1.5)"
  fi
done
bench_unchanged
