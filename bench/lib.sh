# shellcheck shell=bash
# shellcheck disable=SC2034  # its globals are read by the scripts that source it
# Shared by the whole-process benchmark scripts (source it; needs bash 4.3 for namerefs).
# This machine's timings drift a lot between runs, so compared commands run alternately, round by
# round, and each keeps its best wall time; peak memory is the largest seen (GNU time's %M).
#
#   bench_prologue ROUNDS "$@"      the scripts' common start, from their arguments BUILD_DIR
#                                   [ROUNDS]: -h/--help prints the calling script's header and
#                                   exits; BENCH_BUILD = BUILD_DIR, BENCH_ROUNDS = ROUNDS (or the
#                                   default given), MAKETEXT and REFLOWRUN checked to run, and
#                                   BENCH_WORK; a usage error exits with 2
#   bench_workdir                   BENCH_WORK = a fresh temporary directory, removed on exit
#   bench_alternate ROUNDS NAME...  runs the commands held in the arrays NAME..., one after another,
#                                   ROUNDS times; results go to BEST_S[NAME], PEAK_KIB[NAME] and
#                                   FAILED[NAME] (set when a run exits non-zero: no figure then);
#                                   a command that prints "seconds S" on stderr (reflowrun --time:
#                                   the time of the click's own work) also gets INNER_S[NAME], one
#                                   that prints "rssanon_kib N" (the window's --time: its anonymous
#                                   memory once the view is painted) RSSANON_KIB[NAME], the largest
#                                   seen, and one that prints "error <Class> <message>" (--time:
#                                   the run raised, so its seconds are not the work's) RAISED[NAME]
#   bench_alternate_after BEFORE ROUNDS NAME...
#                                   the same, running the command in the array BEFORE (untimed)
#                                   right before each run
#   bench_freer                     FREER = a command that takes 4 GiB of memory, touches every
#                                   page and exits: the next run gets memory just given back
#   bench_reflowrun BUILD_DIR       REFLOWRUN = the build's reflowrun, checked to run
#   bench_unchanged                 a warning when BENCH_BUILD changed since bench_prologue
#   bench_maketext BUILD_DIR        the build's maketext, checked to know the shapes
#   bench_forget NAME...            drops earlier results of NAME... (a name not forgotten keeps its
#                                   best across calls)
# stdout of the commands goes to /dev/null. BENCH_TIMEOUT=SECONDS stops a run that takes longer
# (it then counts as failed).

declare -gA BEST_S=() PEAK_KIB=() FAILED=() INNER_S=() RSSANON_KIB=() RAISED=()

# The calling script's header comment (after #!, up to its first line of code): its usage. The
# linter's directives in it are left out.
bench_usage() {
  awk 'NR == 1 && /^#!/ { next } !/^#/ { exit } /^# shellcheck/ { next } { sub(/^# ?/, ""); print }' "$1"
}

bench_prologue() {
  local default_rounds=$1 script=${BASH_SOURCE[1]}
  shift
  case ${1:-} in
    -h | --help) bench_usage "$script"; exit 0 ;;
    "" | -*) bench_usage "$script" >&2; exit 2 ;;
  esac
  BENCH_BUILD=$1
  BENCH_ROUNDS=${2:-$default_rounds}
  if [[ ! $BENCH_ROUNDS =~ ^[1-9][0-9]*$ ]]; then
    echo "bench: ROUNDS is a whole number of at least 1, not '$BENCH_ROUNDS'" >&2
    exit 2
  fi
  MAKETEXT=$(bench_maketext "$BENCH_BUILD") || exit 1
  bench_reflowrun "$BENCH_BUILD"
  bench_workdir
}

bench_workdir() {
  BENCH_WORK=$(mktemp -d)
  trap 'rm -rf "$BENCH_WORK"' EXIT
}

bench_forget() {
  local name
  for name in "$@"; do
    unset "BEST_S[$name]" "PEAK_KIB[$name]" "FAILED[$name]" "INNER_S[$name]" "RSSANON_KIB[$name]" "RAISED[$name]"
  done
}

# Keeps the smaller of $2 and what the array $1 holds at key $3.
bench_keep_best() {
  local -n best=$1
  if [[ -z ${best[$3]:-} ]] || awk -v a="$2" -v b="${best[$3]}" 'BEGIN{exit !(a < b)}'; then
    best[$3]=$2
  fi
}

# One run of the command in array $1; folds its figures into the results. The wall time comes
# from bash's microsecond clock, not from GNU time's 0.01 s, which is all a 64 MiB cat takes.
bench_once() {
  local name=$1 s kib t0 t1 inner rss raised
  local -n cmd=$1
  local limit=()
  [[ -n ${BENCH_TIMEOUT:-} ]] && limit=(timeout "$BENCH_TIMEOUT")
  t0=$EPOCHREALTIME
  if ! /usr/bin/time -f "%M" -o "$BENCH_WORK/.time" "${limit[@]}" "${cmd[@]}" \
      >/dev/null 2>"$BENCH_WORK/.err"; then
    FAILED[$name]=1
    {
      echo "bench: failed: ${cmd[*]}"
      head -n 5 "$BENCH_WORK/.err"
      head -n 1 "$BENCH_WORK/.time"  # GNU time's note of the exit status or signal
    } >&2
    return 0
  fi
  t1=$EPOCHREALTIME
  s=$(awk -v a="$t0" -v b="$t1" 'BEGIN{ printf "%.4f", b - a }')
  bench_keep_best BEST_S "$s" "$name"
  inner=$(awk '$1 == "seconds" { print $2 }' "$BENCH_WORK/.err" | tail -n 1)
  [[ -n $inner ]] && bench_keep_best INNER_S "$inner" "$name"
  rss=$(awk '$1 == "rssanon_kib" { print $2 }' "$BENCH_WORK/.err" | tail -n 1)
  [[ -n $rss ]] && ((rss > ${RSSANON_KIB[$name]:-0})) && RSSANON_KIB[$name]=$rss
  raised=$(awk '$1 == "error" { sub(/^error /, ""); print; exit }' "$BENCH_WORK/.err")
  [[ -n $raised ]] && RAISED[$name]=$raised
  # GNU time may put a note before its figure; it is on the last line.
  read -r kib < <(tail -n 1 "$BENCH_WORK/.time")
  ((kib > ${PEAK_KIB[$name]:-0})) && PEAK_KIB[$name]=$kib
  return 0
}

bench_alternate() {
  local rounds=$1 i name
  shift
  for ((i = 0; i < rounds; i++)); do
    for name in "$@"; do
      [[ -n ${FAILED[$name]:-} ]] || bench_once "$name"
    done
  done
}

bench_alternate_after() {
  local -n before=$1
  local rounds=$2 i name
  shift 2
  for ((i = 0; i < rounds; i++)); do
    for name in "$@"; do
      [[ -n ${FAILED[$name]:-} ]] && continue
      "${before[@]}" >/dev/null 2>&1 || echo "bench: failed: ${before[*]}" >&2
      bench_once "$name"
    done
  done
}

# A C program where a C compiler is (every machine that builds this one has one), else python3.
bench_freer() {
  local bytes=$((4 << 30))
  if command -v "${CC:-cc}" >/dev/null && "${CC:-cc}" -O0 -x c -o "$BENCH_WORK/freer" - 2>/dev/null <<'EOF'; then
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char **argv) {
    size_t bytes = argc > 1 ? strtoull(argv[1], 0, 10) : 0, page = (size_t)sysconf(_SC_PAGESIZE);
    volatile char *p = malloc(bytes);
    if (!p) return 1;
    for (size_t i = 0; i < bytes; i += page) p[i] = 1;
    return 0;
}
EOF
    FREER=("$BENCH_WORK/freer" "$bytes")
  elif command -v python3 >/dev/null; then
    # b"\1" * n writes every byte; bytes(n) would map zero pages and touch none.
    FREER=(python3 -c 'import sys; b"\1" * int(sys.argv[1])' "$bytes")
  else
    echo "bench: neither a C compiler (cc, or CC) nor python3 to take 4 GiB of memory" >&2
    exit 1
  fi
}

# The figure of NAME for a table: its best seconds, or "fail".
bench_seconds() {
  if [[ -n ${FAILED[$1]:-} || -z ${BEST_S[$1]:-} ]]; then echo fail; else echo "${BEST_S[$1]}"; fi
}

# The best time NAME printed of its own work, or "-".
bench_inner() {
  if [[ -n ${FAILED[$1]:-} || -z ${INNER_S[$1]:-} ]]; then echo -; else printf '%.4f\n' "${INNER_S[$1]}"; fi
}

# a/b to two decimals, "-" when either is missing.
bench_ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN{
    if (a !~ /^[0-9.]+$/ || b !~ /^[0-9.]+$/ || b == 0) { print "-"; exit }
    printf "%.2f", a / b }'
}

# Peak memory of NAME as "N MiB (x.xx x)" against a file of the given bytes.
bench_peak() {
  local kib=${PEAK_KIB[$1]:-}
  if [[ -z $kib || -n ${FAILED[$1]:-} ]]; then echo "-"; return; fi
  awk -v k="$kib" -v f="$2" 'BEGIN{ printf "%d MiB (%.2f x)", k / 1024, k * 1024 / f }'
}

# REFLOWRUN = BUILD_DIR's reflowrun, checked to answer with its usage line, or exit with why not. It
# runs in place (it may need files beside it); bench_unchanged tells whether a rebuild happened meanwhile.
bench_reflowrun() {
  local program=$1/tools/reflowrun usage=
  [[ -x $program ]] && usage=$("$program" 2>&1 || true)
  if [[ $usage != *"usage: reflowrun"* ]]; then
    echo "bench: no working $program (build it, or wait for a build to finish)" >&2
    exit 1
  fi
  BENCH_STAMP=$(bench_stamp "$1")
  REFLOWRUN=$program
}

bench_stamp() {
  find "$1/tools" -maxdepth 1 -type f -perm -u+x -printf '%f %T@ %s\n' | sort
}

# Warns when the programs under BENCH_BUILD/tools changed since bench_reflowrun: the figures may
# then mix two builds.
bench_unchanged() {
  if [[ $(bench_stamp "$BENCH_BUILD") != "$BENCH_STAMP" ]]; then
    echo "warning: $BENCH_BUILD/tools changed during the run (a rebuild?); the figures may mix two builds"
  fi
}

# The maketext that writes the shapes, or exit with why not.
bench_maketext() {
  local maketext=$1/bench/maketext usage=
  [[ -x $maketext ]] && usage=$("$maketext" 2>&1 || true)
  if [[ $usage != *big5* ]]; then
    echo "bench: $maketext is missing or older than the shapes; build the maketext target" >&2
    exit 1
  fi
  echo "$maketext"
}
