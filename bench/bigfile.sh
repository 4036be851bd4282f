#!/usr/bin/env bash
# The largest files: `reflowrun FILE 1` on a one-line text of 2 GiB - 1 bytes (the largest file it
# accepts; width 1 makes the longest view) and on one of 1 GiB, each from the page cache, best of
# ROUNDS with peak memory. Goals: 2 GiB - 1 under 3 s; the 1 GiB run's peak at most 1.2 x its size.
# The click cases run `reflowrun --window --time` (the real window offscreen, from the file dialog's
# answer to the painted view) on a one-line text of 2 GiB - 1 bytes or of 300 MiB, shown whole
# (width 2147483647: one paragraph), at width 80 and at width 1, alternating; goal: the whole view's
# click at most 1.3 x the width-80 click (aim 1.1 x).
#
# Usage: bench/bigfile.sh BUILD_DIR [ROUNDS]         (ROUNDS defaults to 3)
#   CASES="2g click-2g 1g click-300m" picks the cases (default all, in this order: a case reuses
#   the file the one before it made); BENCH_TIMEOUT=SECONDS gives up on a slow run.
# Needs 5 GiB free where mktemp puts its directory (TMPDIR); one file exists at a time.
# shellcheck disable=SC2034  # the command arrays are run by name, in lib.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

bench_prologue 3 "$@"
read -r -a cases <<<"${CASES:-2g click-2g 1g click-300m}"
freeKib=$(df -Pk "$BENCH_WORK" | awk 'NR == 2 { print $4 }')
if ((freeKib < 5 << 20)); then
  echo "skipped: $((freeKib >> 20)) GiB free on the filesystem of $BENCH_WORK, 5 GiB needed"
  exit 0
fi

file=$BENCH_WORK/text
declare -A secs
made=
for c in "${cases[@]}"; do
  case $c in
    2g | click-2g) bytes=2147483647 label="2 GiB - 1" ;;
    1g) bytes=$((1 << 30)) label="1 GiB" ;;
    click-300m) bytes=$((300 << 20)) label="300 MiB" ;;
    *) echo "unknown case $c (2g, click-2g, 1g, click-300m)" >&2; exit 2 ;;
  esac
  if [[ $made != "$bytes" ]]; then
    rm -f "$file"
    "$MAKETEXT" oneline "$bytes" "$file"
    made=$bytes
  fi
  cat "$file" >/dev/null  # warm the page cache: the figure is the program's, not the disk's
  if [[ $c == click-* ]]; then
    whole=("$REFLOWRUN" --time --window "$BENCH_WORK/window.png" "$file" 2147483647)
    w80=("$REFLOWRUN" --time --window "$BENCH_WORK/window.png" "$file" 80)
    w1=("$REFLOWRUN" --time --window "$BENCH_WORK/window.png" "$file" 1)
    bench_forget whole w80 w1
    bench_alternate "$BENCH_ROUNDS" whole w80 w1
    ratio=$(bench_ratio "$(bench_inner whole)" "$(bench_inner w80)")
    goal=$(awk -v r="$ratio" 'BEGIN{ if (r !~ /^[0-9.]+$/) print "-"; else print (r <= 1.1) ? "met, aim too" : (r <= 1.3) ? "met" : "missed" }')
    echo "$label, click in window: whole $(bench_inner whole) s (peak $(bench_peak whole "$bytes")), width 80 $(bench_inner w80) s (peak $(bench_peak w80 "$bytes")), width 1 $(bench_inner w1) s (peak $(bench_peak w1 "$bytes"))"
    echo "$label, whole / width 80 click: $ratio (goal at most 1.3, aim 1.1: $goal); whole / width 1: $(bench_ratio "$(bench_inner whole)" "$(bench_inner w1)")"
    continue
  fi
  run=("$REFLOWRUN" "$file" 1)
  bench_forget run
  bench_alternate "$BENCH_ROUNDS" run
  secs[$c]=$(bench_seconds run)
  peak=$(bench_peak run "$bytes")
  case $c in
    2g) goal=$(awk -v s="${secs[$c]}" 'BEGIN{ if (s !~ /^[0-9.]+$/) print "-"; else print (s < 3) ? "met" : "missed" }')
        echo "$label, width 1: ${secs[$c]} s (goal under 3 s: $goal), peak $peak" ;;
    1g) goal=$(awk -v k="${PEAK_KIB[run]:-}" -v f="$bytes" -v s="${secs[$c]}" 'BEGIN{
              if (k == "" || s !~ /^[0-9.]+$/) print "-"; else print (k * 1024 <= 1.2 * f) ? "met" : "missed" }')
        echo "$label, width 1: ${secs[$c]} s, peak $peak (goal at most 1.2 x: $goal)" ;;
  esac
done
rm -f "$file" "$BENCH_WORK/window.png"

# Close to 2.0 when the time grows in proportion to the file.
if [[ -n ${secs[2g]:-} && -n ${secs[1g]:-} ]]; then
  echo "2 GiB - 1 / 1 GiB time: $(bench_ratio "${secs[2g]}" "${secs[1g]}")"
fi
bench_unchanged
