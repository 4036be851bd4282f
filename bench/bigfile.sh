#!/usr/bin/env bash
# The largest files. `reflowrun FILE 1` on a one-line text of 2 GiB - 1 bytes (width 1 makes the
# longest view) and on one of 1 GiB, each from the page cache, best of ROUNDS with peak memory.
# Goals: 2 GiB - 1 under 3 s; the 1 GiB run's peak at most 1.2 x its size.
# The click cases run `reflowrun --window --time` (the real window offscreen, from the file dialog's
# answer to the painted view) on a one-line text of 2 GiB - 1 bytes or of 300 MiB, shown whole
# (width 2147483647: one paragraph), at width 80 and at width 1, alternating; goal: the whole view's
# click at most 1.3 x the width-80 click (aim 1.1 x).
# The big cases (big-1g, big-2g, big-4g, big-16g: one-line texts of 1 GiB, 2 GiB - 1, 4 GiB + 5 and
# 16 GiB written in big blocks; big4k-1g, big4k-4g, big4k-16g: the same texts of 1 GiB, 4 GiB + 5
# and 16 GiB written 4 KiB at a time, as logs and most programs write; bigcp-1g: the 1 GiB text
# copied by cp) run, at widths 1, 80 and 2147483647, the procedure (`reflowrun --time FILE W`) and
# the click (`reflowrun --window PNG --time FILE W`), each against `cat FILE > /dev/null`,
# alternating, best of ROUNDS, in three states of the page cache and memory: warm (each command
# run once before), right after 4 GiB of other memory was freed (a helper takes 4 GiB, touches it
# and exits before each timed run), and cold (root only, width 80 only: the page cache dropped
# before each run). One table gives the procedure's and the click's own seconds (what --time
# prints), cat's, the ratios to cat and the window's anonymous memory (RssAnon) once the view is
# painted. A run that raised (a file the program refuses) shows as "error", and what it printed
# follows the table.
# The cold case (root only) drops the page cache (sync; echo 3 > /proc/sys/vm/drop_caches) before
# each of cat and `reflowrun --time` on the 4 GiB + 5 file at width 80 and gives their throughputs.
#
# Usage: bench/bigfile.sh BUILD_DIR [ROUNDS]         (ROUNDS defaults to 3)
#   CASES="2g click-2g big-2g 1g big-1g bigcp-1g big4k-1g click-300m big-4g cold big4k-4g big-16g
#   big4k-16g" picks the cases (default
#   all, in this order: a case reuses the file the one before it made); BENCH_TIMEOUT=SECONDS gives
#   up on a slow run; BYTEFOLD_BENCH_SCALE=N divides every file's size by N for a quick run (the
#   goals then mean nothing).
# One file exists at a time, where mktemp puts its directory (TMPDIR), made once and kept while
# the cases after it use it. A case is skipped, saying so, when that filesystem lacks room for its
# file and 3 GiB more (19 GiB for big-16g).
# shellcheck disable=SC2034  # the command arrays are run by name, in lib.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

bench_prologue 3 "$@"
read -r -a cases <<<"${CASES:-2g click-2g big-2g 1g big-1g bigcp-1g big4k-1g click-300m big-4g cold big4k-4g big-16g big4k-16g}"
scale=${BYTEFOLD_BENCH_SCALE:-1}
if [[ ! $scale =~ ^[1-9][0-9]*$ ]]; then
  echo "bench: BYTEFOLD_BENCH_SCALE is a whole number of at least 1, not '$scale'" >&2
  exit 2
fi
((scale == 1)) || echo "file sizes divided by $scale: a quick run, the goals do not apply"
usage=$("$REFLOWRUN" 2>&1 || true)
window=no
[[ $usage == *--window* ]] && window=yes

file=$BENCH_WORK/text
declare -A secs
made=
madeBytes=0
table=()  # rows of the big cases' table
notes=()  # what the runs that raised printed
freer_ready=

# Makes the file of the given bytes, unless it is the one kept: with maketext (the files of 2 GiB
# - 1 and less, the same as always), as copies of a 64 MiB maketext text (the larger ones: that
# writes 16 GiB in well under a minute, where maketext itself takes some three), the same copies
# written 4 KiB at a time (dd bs=4096 from a pipe), or a maketext text copied by cp.
make_file() {
  local bytes=$1 how=$2 seed=$BENCH_WORK/seed unit i
  [[ $made == "$bytes/$how" ]] && return 0
  rm -f "$file"
  made='' madeBytes=0
  if [[ $how == maketext ]]; then
    "$MAKETEXT" oneline "$bytes" "$file"
  elif [[ $how == cp ]]; then
    "$MAKETEXT" oneline "$bytes" "$file.source"
    cp "$file.source" "$file"
    rm -f "$file.source"
  else
    [[ -f $seed ]] || "$MAKETEXT" oneline $((64 << 20)) "$seed"
    unit=$((64 << 20))
    {
      for ((i = 0; i < bytes / unit; i++)); do cat "$seed"; done
      head -c $((bytes % unit)) "$seed"
    } | if [[ $how == copies4k ]]; then dd of="$file" bs=4096 status=none; else cat >"$file"; fi
  fi
  if [[ $(stat -c %s "$file") != "$bytes" ]]; then
    echo "bench: could not write $bytes bytes to $file" >&2
    exit 1
  fi
  made=$bytes/$how madeBytes=$bytes
}

# Whether the filesystem holds the case's file and 3 GiB more, the kept file being removed first;
# if not, one line saying so.
room_for() {
  local c=$1 bytes=$2 label=$3 how=$4 freeKib needKib
  [[ $made == "$bytes/$how" ]] && return 0
  freeKib=$(($(df -Pk "$BENCH_WORK" | awk 'NR == 2 { print $4 }') + madeBytes / 1024))
  needKib=$((bytes / 1024 + (3 << 20)))
  [[ $how == cp ]] && needKib=$((needKib + bytes / 1024))  # the source beside its copy
  if ((freeKib < needKib)); then
    echo "skipped $c: it needs $(((needKib + (1 << 20) - 1) >> 20)) GiB free on the filesystem of $BENCH_WORK (the $label file and 3 GiB more), $((freeKib >> 20)) GiB there"
    return 1
  fi
}

# One row of the table per width and state, for the file of `bytes` bytes.
big_case() {
  local bytes=$1 label=$2 w state p c r pi ci rs
  if [[ -z $freer_ready ]]; then
    bench_freer
    freer_ready=yes
    availableKib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo)
    if ((availableKib < 5 << 20)); then
      freer_ready=none
      echo "skipped the freed state: the helper takes 4 GiB, and $((availableKib >> 10)) MiB are available (5 GiB needed)"
    fi
  fi
  # Width 80 last: its cold runs leave the file's page cache as a read from disk makes it (large
  # folios), no longer as the file's writes made it.
  for w in 1 2147483647 80; do
    proc=("$REFLOWRUN" --time "$file" "$w")
    click=("$REFLOWRUN" --time --window "$BENCH_WORK/window.png" "$file" "$w")
    readAll=(cat "$file")
    names=(proc readAll)
    [[ $window == yes ]] && names=(proc click readAll)
    states=(warm freed)
    [[ $freer_ready == none ]] && states=(warm)
    [[ $w == 80 ]] && may_drop_caches && states+=(cold)
    for state in "${states[@]}"; do
      echo "bench: $label, width $w, $state" >&2
      bench_forget "${names[@]}"
      if [[ $state == warm ]]; then
        bench_alternate 1 "${names[@]}"  # the run before, whose figures are dropped
        bench_forget "${names[@]}"
        bench_alternate "$BENCH_ROUNDS" "${names[@]}"
      elif [[ $state == cold ]]; then
        bench_alternate_after DROP "$BENCH_ROUNDS" "${names[@]}"
      else
        bench_alternate_after FREER "$BENCH_ROUNDS" "${names[@]}"
      fi
      # Command substitutions run in a subshell: the notes are added here, not there.
      pi=$(bench_inner proc) ci=- rs=-
      [[ -n ${RAISED[proc]:-} ]] && pi=error && notes+=("$label, width $w, procedure: error ${RAISED[proc]}")
      if [[ $window == yes ]]; then
        ci=$(bench_inner click)
        [[ -n ${RAISED[click]:-} ]] && ci=error && notes+=("$label, width $w, click: error ${RAISED[click]}")
        [[ -n ${RSSANON_KIB[click]:-} && -z ${FAILED[click]:-} ]] && rs=$(awk -v k="${RSSANON_KIB[click]}" 'BEGIN{ printf "%.1f", k / 1024 }')
      fi
      r=$(bench_seconds readAll)
      table+=("| $label | $w | $state | $pi | $ci | $r | $(bench_ratio "$pi" "$r") | $(bench_ratio "$ci" "$r") | $rs |")
    done
  done
}

# GiB/s of a file of $2 bytes read in $1 seconds, or "-".
throughput() {
  awk -v s="$1" -v b="$2" 'BEGIN{ if (s !~ /^[0-9.]+$/ || s == 0) print "-"; else printf "%.2f", b / s / 1073741824 }'
}

# Drops the page cache; false when this process may not.
DROP=(bash -c 'sync; echo 3 >/proc/sys/vm/drop_caches')
drop_caches() {
  "${DROP[@]}" 2>/dev/null
}

# Whether this process may drop the page cache (root, a writable drop_caches), without dropping it.
may_drop_caches() {
  ((EUID == 0)) && [[ -w /proc/sys/vm/drop_caches ]]
}

cold_case() {
  local bytes=$1 label=$2 i p r
  if ((EUID != 0)) || ! drop_caches; then
    echo "skipped cold: dropping the page cache needs root (and a writable /proc/sys/vm/drop_caches)"
    return 0
  fi
  proc=("$REFLOWRUN" --time "$file" 80)
  readAll=(cat "$file")
  bench_forget proc readAll
  for ((i = 0; i < BENCH_ROUNDS; i++)); do
    drop_caches
    bench_once readAll
    drop_caches
    bench_once proc
  done
  r=$(bench_seconds readAll) p=$(bench_inner proc)
  if [[ -n ${RAISED[proc]:-} ]]; then
    echo "$label cold, width 80: cat $r s; reflowrun printed: error ${RAISED[proc]}"
    return 0
  fi
  echo "$label cold (page cache dropped before each run), width 80, best of $BENCH_ROUNDS: cat $r s ($(throughput "$r" "$bytes") GiB/s), procedure $p s ($(throughput "$p" "$bytes") GiB/s); procedure/cat time $(bench_ratio "$p" "$r")"
}

for c in "${cases[@]}"; do
  case $c in
    2g | click-2g | big-2g) bytes=2147483647 label="2 GiB - 1" how=maketext ;;
    1g | big-1g) bytes=$((1 << 30)) label="1 GiB" how=maketext ;;
    click-300m) bytes=$((300 << 20)) label="300 MiB" how=maketext ;;
    bigcp-1g) bytes=$((1 << 30)) label="1 GiB, by cp" how=cp ;;
    big4k-1g) bytes=$((1 << 30)) label="1 GiB, 4 KiB writes" how=copies4k ;;
    big-4g | cold) bytes=4294967301 label="4 GiB + 5" how=copies ;;
    big4k-4g) bytes=4294967301 label="4 GiB + 5, 4 KiB writes" how=copies4k ;;
    big-16g) bytes=17179869184 label="16 GiB" how=copies ;;
    big4k-16g) bytes=17179869184 label="16 GiB, 4 KiB writes" how=copies4k ;;
    *) echo "unknown case $c (2g, click-2g, big-2g, 1g, big-1g, bigcp-1g, big4k-1g, click-300m, big-4g, cold, big4k-4g, big-16g, big4k-16g)" >&2; exit 2 ;;
  esac
  if ((scale > 1)); then
    bytes=$((bytes / scale))
    label="$label / $scale"
  fi
  room_for "$c" "$bytes" "$label" "$how" || continue
  make_file "$bytes" "$how"
  cat "$file" >/dev/null  # warm the page cache: the figure is the program's, not the disk's
  case $c in
    big*) big_case "$bytes" "$label"; continue ;;
    cold) cold_case "$bytes" "$label"; continue ;;
  esac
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
    for name in whole w80 w1; do
      [[ -n ${RAISED[$name]:-} ]] && echo "$label, click ($name): reflowrun printed: error ${RAISED[$name]}"
    done
    continue
  fi
  # --time only to hear of a refusal: the figure is the whole process's.
  run=("$REFLOWRUN" --time "$file" 1)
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
  [[ -n ${RAISED[run]:-} ]] && echo "$label, width 1: reflowrun printed: error ${RAISED[run]}"
done
rm -f "$file" "$BENCH_WORK/window.png" "$BENCH_WORK/seed"

# Close to 2.0 when the time grows in proportion to the file.
if [[ -n ${secs[2g]:-} && -n ${secs[1g]:-} ]]; then
  echo "2 GiB - 1 / 1 GiB time: $(bench_ratio "${secs[2g]}" "${secs[1g]}")"
fi

if ((${#table[@]})); then
  echo
  echo "Procedure and click: what reflowrun --time prints (the click from the dialog's answer to the painted view); cat: the whole \`cat FILE > /dev/null\`; best of $BENCH_ROUNDS, alternating. warm: each command run once before; freed: each run right after 4 GiB of other memory was taken, touched and freed; cold: each run right after the page cache was dropped."
  [[ $window == yes ]] || echo "reflowrun has no --window here: the click columns stay empty."
  echo
  echo "| file | width | state | procedure s | click s | cat s | procedure/cat | click/cat | window RssAnon MiB |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${table[@]}"
  if ((${#notes[@]})); then
    echo
    echo "Runs that raised (their seconds are a refusal's, not the work's):"
    printf '  %s\n' "${notes[@]}" | awk '!seen[$0]++'
  fi
fi
bench_unchanged
