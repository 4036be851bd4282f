#!/usr/bin/env bash
# The window's whole-process cost: reflowrun --window PNG FILE 2 (the real Form1 on Qt's offscreen
# platform: start-up, the file dialog, the click, a paint and the PNG) against reflowrun FILE 2,
# on a one-line text of 64 MiB, run alternately (this machine's timings drift), best of ROUNDS each.
# Usage: bench/window_vs_plain.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?build directory}
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() { # command... -> "seconds peak_kib" of one run
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  cat "$work/t"
}

file=$work/text64
"$build/bench/maketext" $((64 << 20)) "$file"
plain=999 window=999 plainPeak=0 windowPeak=0
for ((i = 0; i < rounds; i++)); do
  read -r s m < <(measure "$build/tools/reflowrun" "$file" 2)
  plain=$(awk -v a="$plain" -v b="$s" 'BEGIN{print (b<a)?b:a}')
  ((m > plainPeak)) && plainPeak=$m
  read -r s m < <(measure "$build/tools/reflowrun" --window "$work/w.png" "$file" 2)
  window=$(awk -v a="$window" -v b="$s" 'BEGIN{print (b<a)?b:a}')
  ((m > windowPeak)) && windowPeak=$m
done
printf '64 MiB, width 2: reflowrun %.2f s (peak %d MiB)   reflowrun --window %.2f s (peak %d MiB)\n' \
  "$plain" $((plainPeak / 1024)) "$window" $((windowPeak / 1024))
awk -v p="$plain" -v w="$window" 'BEGIN{ printf "window/plain: %.2f (goal <= 1.5)\n", w/p }'
