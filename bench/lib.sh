# shellcheck shell=bash
# shellcheck disable=SC2034  # its globals are read by the scripts that source it
# Shared by the whole-process benchmark scripts (source it; needs bash 4.3 for namerefs).
# This machine's timings drift a lot between runs, so compared commands run alternately, round by
# round, and each keeps its best wall time; peak memory is the largest seen (GNU time's %M).
#
#   bench_workdir                   BENCH_WORK = a fresh temporary directory, removed on exit
#   bench_alternate ROUNDS NAME...  runs the commands held in the arrays NAME..., one after another,
#                                   ROUNDS times; results go to BEST_S[NAME], PEAK_KIB[NAME] and
#                                   FAILED[NAME] (set when a run exits non-zero: no figure then)
#   bench_reflowrun BUILD_DIR       REFLOWRUN = the build's reflowrun, checked to run
#   bench_unchanged BUILD_DIR       a warning when that build changed since
#   bench_maketext BUILD_DIR        the build's maketext, checked to know the shapes
#   bench_forget NAME...            drops earlier results of NAME... (a name not forgotten keeps its
#                                   best across calls)
# stdout of the commands goes to /dev/null. BENCH_TIMEOUT=SECONDS stops a run that takes longer
# (it then counts as failed).

declare -gA BEST_S=() PEAK_KIB=() FAILED=()

bench_workdir() {
  BENCH_WORK=$(mktemp -d)
  trap 'rm -rf "$BENCH_WORK"' EXIT
}

bench_forget() {
  local name
  for name in "$@"; do
    unset "BEST_S[$name]" "PEAK_KIB[$name]" "FAILED[$name]"
  done
}

# One run of the command in array $1; folds its figures into the results.
bench_once() {
  local name=$1 s kib
  local -n cmd=$1
  local limit=()
  [[ -n ${BENCH_TIMEOUT:-} ]] && limit=(timeout "$BENCH_TIMEOUT")
  if ! /usr/bin/time -f "%e %M" -o "$BENCH_WORK/.time" "${limit[@]}" "${cmd[@]}" \
      >/dev/null 2>"$BENCH_WORK/.err"; then
    FAILED[$name]=1
    {
      echo "bench: failed: ${cmd[*]}"
      head -n 5 "$BENCH_WORK/.err"
      head -n 1 "$BENCH_WORK/.time"  # GNU time's note of the exit status or signal
    } >&2
    return 0
  fi
  # GNU time may put a note before its figures; they are on the last line.
  read -r s kib < <(tail -n 1 "$BENCH_WORK/.time")
  if [[ -z ${BEST_S[$name]:-} ]] || awk -v a="$s" -v b="${BEST_S[$name]}" 'BEGIN{exit !(a < b)}'; then
    BEST_S[$name]=$s
  fi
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

# The figure of NAME for a table: its best seconds, or "fail".
bench_seconds() {
  if [[ -n ${FAILED[$1]:-} || -z ${BEST_S[$1]:-} ]]; then echo fail; else echo "${BEST_S[$1]}"; fi
}

# a/b to two decimals, "-" when either is missing; a zero b (below GNU time's 10 ms) counts as 0.01.
bench_ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN{
    if (a !~ /^[0-9.]+$/ || b !~ /^[0-9.]+$/) { print "-"; exit }
    if (b == 0) b = 0.01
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

# Warns when the programs under BUILD_DIR/tools changed since bench_reflowrun: the figures may then
# mix two builds.
bench_unchanged() {
  if [[ $(bench_stamp "$1") != "$BENCH_STAMP" ]]; then
    echo "warning: $1/tools changed during the run (a rebuild?); the figures may mix two builds"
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
