#!/usr/bin/env bash
# The whole-process benchmark: reflowrun FILE 2 against fold -b -w 2 FILE on one-line texts of
# 64 MiB and 128 MiB, run alternately (this machine's timings drift), best of ROUNDS each.
# Usage: bench/reflow_vs_fold.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?build directory}
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() { # command... -> "seconds peak_kib" of one run
  /usr/bin/time -f "%e %M" -o "$work/t" "$@" >/dev/null
  cat "$work/t"
}

declare -A best peak
for mib in 64 128; do
  file=$work/text$mib
  "$build/bench/maketext" $((mib << 20)) "$file"
  best[r$mib]=999; best[f$mib]=999; peak[r$mib]=0
  for ((i = 0; i < rounds; i++)); do
    read -r s m < <(measure "$build/tools/reflowrun" "$file" 2)
    best[r$mib]=$(awk -v a="${best[r$mib]}" -v b="$s" 'BEGIN{print (b<a)?b:a}')
    ((m > peak[r$mib])) && peak[r$mib]=$m
    read -r s m < <(measure fold -b -w 2 "$file")
    best[f$mib]=$(awk -v a="${best[f$mib]}" -v b="$s" 'BEGIN{print (b<a)?b:a}')
  done
  rm -f "$file"
  printf '%4d MiB: reflowrun %.2f s (peak %d MiB = %.1f x the file)   fold -b -w 2 %.2f s\n' \
    "$mib" "${best[r$mib]}" $((peak[r$mib] / 1024)) "$(awk -v p="${peak[r$mib]}" -v m="$mib" 'BEGIN{print p/1024/m}')" "${best[f$mib]}"
done
awk -v r64="${best[r64]}" -v f64="${best[f64]}" -v r128="${best[r128]}" 'BEGIN{
  printf "reflowrun/fold at 64 MiB: %.2f (goal <= 1)   128/64 MiB: %.2f (goal <= 2.2)\n", r64/f64, r128/r64 }'
