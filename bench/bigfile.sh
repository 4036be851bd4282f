#!/usr/bin/env bash
# The largest files: `reflowrun FILE 1` on a one-line text of 2 GiB - 1 bytes (the largest file it
# accepts; width 1 makes the longest view) and on one of 1 GiB, each from the page cache, best of
# ROUNDS with peak memory. Goals: 2 GiB - 1 under 3 s; the 1 GiB run's peak at most 1.2 x its size.
#
# Usage: bench/bigfile.sh BUILD_DIR [ROUNDS]         (ROUNDS defaults to 3)
#   CASES="2g 1g" picks the cases (default both); BENCH_TIMEOUT=SECONDS gives up on a slow run.
# Needs 5 GiB free where mktemp puts its directory (TMPDIR); one file exists at a time.
# shellcheck disable=SC2034  # the command arrays are run by name, in lib.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

bench_prologue 3 "$@"
read -r -a cases <<<"${CASES:-2g 1g}"
freeKib=$(df -Pk "$BENCH_WORK" | awk 'NR == 2 { print $4 }')
if ((freeKib < 5 << 20)); then
  echo "skipped: $((freeKib >> 20)) GiB free on the filesystem of $BENCH_WORK, 5 GiB needed"
  exit 0
fi

file=$BENCH_WORK/text
declare -A secs
for c in "${cases[@]}"; do
  case $c in
    2g) bytes=2147483647 label="2 GiB - 1" ;;
    1g) bytes=$((1 << 30)) label="1 GiB" ;;
    *) echo "unknown case $c (2g, 1g)" >&2; exit 2 ;;
  esac
  "$MAKETEXT" oneline "$bytes" "$file"
  cat "$file" >/dev/null  # warm the page cache: the figure is the program's, not the disk's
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
  rm -f "$file"
done

# Close to 2.0 when the time grows in proportion to the file.
if [[ -n ${secs[2g]:-} && -n ${secs[1g]:-} ]]; then
  echo "2 GiB - 1 / 1 GiB time: $(bench_ratio "${secs[2g]}" "${secs[1g]}")"
fi
bench_unchanged
