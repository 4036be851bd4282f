#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time under AddressSanitizer + UndefinedBehaviorSanitizer.
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]      TARGET: convert, document, reflow or budget
# Builds build-fuzz first (clang, no window). Starts from the seed corpus in fuzz/corpus/TARGET and
# keeps what it finds in build-fuzz/corpus/TARGET, so the repository's corpus stays small; a crash
# or a disagreement is saved under build-fuzz/artifacts/TARGET/ and makes the script fail.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if (($# < 2)); then
  echo "usage: $0 convert|document|reflow|budget SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2
case "$target" in
  convert) max_len=32 ;;     # longer texts only repeat what 32 bytes can show
  document) max_len=64 ;;    # a dozen or two operations: enough to reach every layout path
  reflow) max_len=96 ;;      # the reference procedure is quadratic: keep files small
  budget) max_len=512 ;;     # a few lines for each file of the tree
  *) echo "$0: unknown target '$target'" >&2; exit 2 ;;
esac

build=${BYTEFOLD_FUZZ_BUILD:-$here/build-fuzz}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBYTEFOLD_FUZZ=ON -DBYTEFOLD_GUI=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "${BYTEFOLD_JOBS:-$(nproc)}" >/dev/null

corpus=$build/corpus/$target
artifacts=$build/artifacts/$target/
mkdir -p "$corpus" "$artifacts"
dict=()
[ -f "$here/fuzz/$target.dict" ] && dict=(-dict="$here/fuzz/$target.dict")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
echo "fuzz $target: up to ${seconds}s, max_len $max_len"
exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts" "${dict[@]}" "$@" "$corpus" "$here/fuzz/corpus/$target"
