#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# fuzz/smoke.sh against a planted target: a run fails when the target aborts
# without an artifact or prints a sanitizer SUMMARY, and leaves the input in
# the regress folder; a clean run passes.
#   smoke_script_test.sh <source-dir> <planted-target>
set -u
src=$1 planted=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
ln -s "$planted" "$tmp/bin/planted_fuzz"
failures=0
# mode, expected exit status of smoke.sh (0 or 1), an input left behind (yes/no)
for row in "abort 1 yes" "summary 1 yes" "clean 0 no"; do
  set -- $row
  mode=$1 want=$2 kept=$3
  rm -rf "$tmp/regress"
  PLANTED_MODE=$mode ZORVEX_FUZZ_TARGETS=planted ZORVEX_FUZZ_BIN="$tmp/bin" \
    ZORVEX_FUZZ_REGRESS="$tmp/regress" sh "$src/fuzz/smoke.sh" "$tmp/unused" 1 >"$tmp/out" 2>&1
  got=$?
  [ "$got" -ne 0 ] && got=1
  if [ "$got" != "$want" ]; then
    echo "FAIL $mode: smoke.sh exited $got, expected $want"; cat "$tmp/out"; failures=$((failures + 1))
  fi
  if [ "$kept" = yes ] && ! grep -qx boom "$tmp/regress/planted/"* 2>/dev/null; then
    echo "FAIL $mode: the failing input was not left in the regress folder"; cat "$tmp/out"
    failures=$((failures + 1))
  fi
  if [ "$kept" = no ] && [ -e "$tmp/regress" ]; then
    echo "FAIL $mode: a clean run left something behind"; failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "smoke.sh: all rows as expected"
exit "$failures"
