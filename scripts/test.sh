#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/test.sh              plain build (build/)
#   scripts/test.sh address      AddressSanitizer + UndefinedBehaviorSanitizer (build-address/)
#   scripts/test.sh thread       ThreadSanitizer (build-thread/)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

sanitize="${1:-}"
dir=build${sanitize:+-$sanitize}
type=RelWithDebInfo
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DZORVEX_WERROR=ON -DZORVEX_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir"
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp}
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
