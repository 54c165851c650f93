#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds and runs the whole test suite.
#   scripts/test.sh            everything: the plain build, AddressSanitizer +
#                              UndefinedBehaviorSanitizer, ThreadSanitizer, and a
#                              30-second run of every fuzz target
#   scripts/test.sh plain      only the plain build        (build/)
#   scripts/test.sh address    only ASan + UBSan + LSan     (build-address/)
#   scripts/test.sh thread     only TSan                    (build-thread/)
#   scripts/test.sh fuzz       only the fuzz smoke runs     (build-fuzz-smoke/)
#   scripts/test.sh --under-load [what]
#                              the same, each suite run beside one busy
#                              process per core, as on a machine shared with
#                              other work: pacing, timing and sanitizer
#                              slow-downs meet, and a test that only holds on
#                              an idle machine fails
set -euo pipefail
cd "$(dirname "$0")/.."
under_load=0
if [ "${1:-}" = "--under-load" ]; then
  under_load=1
  shift
fi
./scripts/install-deps.sh

root=$PWD
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}

# One busy loop per core, started for a suite's tests and ended after them.
load_pids=""
start_load() {
  [ "$under_load" = 1 ] || return 0
  local i
  for i in $(seq "$jobs"); do
    sh -c 'while :; do :; done' &
    load_pids="$load_pids $!"
  done
  echo "== $jobs busy processes beside the tests"
}
stop_load() {
  local pid
  for pid in $load_pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $load_pids; do wait "$pid" 2>/dev/null || true; done
  load_pids=""
}
trap stop_load EXIT

run_suite() {
  local sanitize=$1 dir=$2
  echo "== $dir: build and test${sanitize:+ ($sanitize sanitizer)}"
  local start=$SECONDS
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEX_WERROR=ON \
    -DZORVEX_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir"
  start_load
  # Playback runs in real time, so tests mostly wait: run more than the cores.
  # No test gets a second try: one that fails only sometimes is a finding.
  ctest --test-dir "$dir" --output-on-failure -j $((jobs * 2)) --label-exclude soak
  ctest --test-dir "$dir" --output-on-failure -L soak
  stop_load
  echo "== $dir: $((SECONDS - start)) s"
}

run_fuzz() {
  if [ -x fuzz/smoke.sh ]; then
    echo "== fuzz smoke runs"
    start_load
    fuzz/smoke.sh
    stop_load
  fi
}

case "${1:-all}" in
  plain) run_suite "" build ;;
  address) run_suite address build-address ;;
  thread) run_suite thread build-thread ;;
  fuzz) run_fuzz ;;
  all)
    run_suite "" build
    run_suite address build-address
    run_suite thread build-thread
    run_fuzz
    ;;
  *)
    echo "usage: scripts/test.sh [--under-load] [plain|address|thread|fuzz]" >&2
    exit 2
    ;;
esac
