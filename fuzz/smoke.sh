#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the fuzz targets (clang, ASan+UBSan) and runs each for 30 s from its
# seed corpus. Exits non-zero when a target fails: an artifact written, an
# exit status other than 0, or a sanitizer SUMMARY in its output. The input
# that did it goes to tests/regress/<target>/: libFuzzer's artifact, or, when
# the target died without writing one, the first input of its corpus that
# fails again when run alone.
#   fuzz/smoke.sh [build-dir] [seconds]
# For a test of this script: ZORVEX_FUZZ_TARGETS (names), ZORVEX_FUZZ_BIN (a
# folder of <name>_fuzz programs, nothing built) and ZORVEX_FUZZ_REGRESS (in
# place of tests/regress).
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-fuzz-smoke}
seconds=${2:-30}
targets=${ZORVEX_FUZZ_TARGETS:-"subtitle_stream srt smi ass dialogue_text subtitle_draw blend outline rgb_to_i420 demuxer styled_ass"}
regress=${ZORVEX_FUZZ_REGRESS:-$src/tests/regress}
# A UBSan finding ends the run (and so is written as an artifact) instead of
# scrolling past.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -n "${ZORVEX_FUZZ_BIN:-}" ]; then
  bin=$ZORVEX_FUZZ_BIN
else
  CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DZORVEX_WERROR=ON \
    -DZORVEX_BUILD_FUZZ=ON -DZORVEX_SANITIZE=address -DZORVEX_BUILD_TESTS=OFF \
    -DZORVEX_BUILD_TOOLS=OFF >/dev/null
  # Only the targets: the shared library does not link under clang's ASan.
  ninja -C "$build" $(for t in $targets; do printf 'fuzz/%s_fuzz ' "$t"; done)
  bin=$build/fuzz
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Keeps the failing input of target $1 (program $2) in the regress folder.
keep_input() {
  t=$1 prog=$2
  if ls "$work/$t-"* >/dev/null 2>&1; then
    echo "$t found a failing input:"; ls "$work/$t-"*
    mkdir -p "$regress/$t"
    cp "$work/$t-"* "$regress/$t/"
    return
  fi
  # No artifact: run the corpus (seeds and what the run added), newest
  # first, one input at a time, until one fails again.
  for f in $(ls -t "$work/$t"); do
    if ! "$prog" "$work/$t/$f" >"$work/rerun.log" 2>&1 ||
      grep -q '^SUMMARY' "$work/rerun.log"; then
      echo "$t fails on $f (found by running its inputs again):"
      mkdir -p "$regress/$t"
      cp "$work/$t/$f" "$regress/$t/crash-rerun-$f"
      return
    fi
  done
  # Its log, not in the regress folder: every file there is replayed as input.
  mkdir -p "$build"
  cp "$work/$t.log" "$build/$t-failed-run.log"
  echo "$t failed, and no single input of its corpus fails again; its log: $build/$t-failed-run.log"
}

for t in $targets; do
  prog=$bin/${t}_fuzz
  mkdir -p "$work/$t"
  if [ -d "$src/fuzz/corpus/$t" ]; then cp "$src/fuzz/corpus/$t/"* "$work/$t/"; fi
  dict=""
  if [ -f "$src/fuzz/$t.dict" ]; then dict="-dict=$src/fuzz/$t.dict"; fi
  echo "== $t"
  status=0
  "$prog" "$work/$t" $dict -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=4096 -artifact_prefix="$work/$t-" -print_final_stats=1 \
    >"$work/$t.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|==[0-9]+==ERROR|SUMMARY)' \
    "$work/$t.log" || true
  if [ "$status" -ne 0 ] || grep -q '^SUMMARY' "$work/$t.log" || ls "$work/$t-"* >/dev/null 2>&1; then
    echo "$t failed (exit status $status)"
    tail -n 30 "$work/$t.log"
    keep_input "$t" "$prog"
    exit 1
  fi
done
