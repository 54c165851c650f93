#!/bin/sh
# Builds the fuzz targets (clang, ASan+UBSan) and runs each for 30 s from its
# seed corpus; exits non-zero on the first target that finds something.
#   fuzz/smoke.sh [build-dir] [seconds]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-fuzz-smoke}
seconds=${2:-30}
targets="subtitle_stream srt smi ass dialogue_text subtitle_draw blend outline rgb_to_i420 demuxer styled_ass"
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DZORVEX_WERROR=ON \
  -DZORVEX_BUILD_FUZZ=ON -DZORVEX_SANITIZE=address -DZORVEX_BUILD_TESTS=OFF \
  -DZORVEX_BUILD_TOOLS=OFF >/dev/null
# Only the targets: the shared library does not link under clang's ASan.
ninja -C "$build" $(for t in $targets; do printf 'fuzz/%s_fuzz ' "$t"; done)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in $targets; do
  mkdir -p "$work/$t"
  if [ -d "$src/fuzz/corpus/$t" ]; then cp "$src/fuzz/corpus/$t/"* "$work/$t/"; fi
  dict=""
  if [ -f "$src/fuzz/$t.dict" ]; then dict="-dict=$src/fuzz/$t.dict"; fi
  echo "== $t"
  "$build/fuzz/${t}_fuzz" "$work/$t" $dict -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=4096 -artifact_prefix="$work/$t-" -print_final_stats=1 2>&1 |
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|==[0-9]+==ERROR|SUMMARY)' || true
  if ls "$work/$t-"* >/dev/null 2>&1; then
    echo "$t found a failing input:"; ls "$work/$t-"*
    mkdir -p "$src/tests/regress/$t"; cp "$work/$t-"* "$src/tests/regress/$t/"
    exit 1
  fi
done
