#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs what is missing, builds Zorvex (release) and plays the bundled
# sample through the zorvex tool, writing a snapshot with a subtitle on it and
# the whole audio into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

dir=build-release
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" --target zorvex_tool

mkdir -p out
# At 3.5 s the second cue (Chinese and Latin text) is on screen.
"$dir/zorvex" play samples/zorvex-sample.mp4 \
  --snapshot 3500:out/sample-3500ms.png \
  --wav out/sample.wav \
  --events out/sample-events.jsonl

echo
echo "Snapshot with a subtitle: $PWD/out/sample-3500ms.png"
echo "All audio pulled:         $PWD/out/sample.wav"
echo "Every event as JSON:      $PWD/out/sample-events.jsonl"
