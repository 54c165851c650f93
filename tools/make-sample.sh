#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Makes the bundled sample: samples/zorvex-sample.mp4 (10 s, 640x360, moving
# test picture, a 440 Hz tone with a beep each second) and the SubRip file
# beside it, which the library finds by its name.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p samples
out=samples/zorvex-sample

ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=640x360:rate=25:duration=10" \
  -f lavfi -i "sine=frequency=440:beep_factor=2:sample_rate=48000:duration=10" \
  -map 0:v -map 1:a \
  -c:v libx264 -preset veryslow -crf 32 -pix_fmt yuv420p -g 50 \
  -c:a aac -b:a 48k -ac 2 \
  -metadata title="Zorvex sample" -movflags +faststart \
  "$out.mp4"

cat > "$out.srt" <<'SRT'
1
00:00:00,500 --> 00:00:02,500
Zorvex sample
示例视频

2
00:00:02,700 --> 00:00:05,000
字幕：中文与 Latin text
Subtitles in two scripts

3
00:00:05,200 --> 00:00:07,500
音调 440 Hz — a steady tone

4
00:00:07,700 --> 00:00:09,800
再见 · Goodbye
SRT

ls -l "$out.mp4" "$out.srt"
