#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Peak RSS of a real-time host (one 20 ms unit every 20 ms) playing files
# whose video stops early or never moves, beside a 1080p clip with audio.
# Each clip plays in a child of its own for a fixed time; its peak RSS is
# read from wait4. Writes the table between the peak-RSS markers of
# docs/performance.md (appended when they are missing).
#   bench/peak_rss.sh [build-dir] [seconds]
set -euo pipefail
. "$(dirname "$0")/common.sh"
seconds=${2:-10}

bench_configure -DZORVEX_BUILD_TOOLS=OFF
cmake --build "$build" --target zorvex zorvex_pipeline_bench >/dev/null

long_sine="-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1200"
clip rss_mp3_20min.mp3 $long_sine -c:a libmp3lame -b:a 128k
clip rss_mp3_cover_20min.mp3 $long_sine -f lavfi -i testsrc2=size=600x600:duration=0.04 \
  -map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -b:a 128k -c:v mjpeg \
  -disposition:v attached_pic -id3v2_version 3
clip rss_mkv_2s_video_20min_audio.mkv \
  -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 $long_sine \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2
# 2 s at 640x360, then 20 minutes at 320x180 whose pictures the Demuxer drops.
clip rss_part_a.ts -f lavfi -i testsrc2=size=640x360:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:v mpeg2video -c:a mp2 -b:a 128k
clip rss_part_b.ts -f lavfi -i testsrc2=size=320x180:rate=5:duration=1200 $long_sine \
  -c:v mpeg2video -g 50 -c:a mp2 -b:a 128k
[ -s "$clips/rss_size_change_20min.ts" ] ||
  cat "$clips/rss_part_a.ts" "$clips/rss_part_b.ts" >"$clips/rss_size_change_20min.ts"
clip rss_h264_aac_1920x1080_10s.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -c:v libx264 -pix_fmt yuv420p \
  -c:a aac -ac 2

peak() {  # peak CLIP: MB
  python3 - "$build/bench/zorvex_pipeline_bench" "$1" "$seconds" <<'PY'
import os, subprocess, sys
bench, clip, seconds = sys.argv[1:]
child = subprocess.Popen([bench, "play", clip, "20", seconds, "40"], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
print("%.1f" % (usage.ru_maxrss / 1024.0))
PY
}

rows=(
  "MP3, 20 min, no cover|rss_mp3_20min.mp3"
  "MP3 with a 600x600 cover picture, 20 min|rss_mp3_cover_20min.mp3"
  "MKV, 2 s of 640x360 video, 20 min of audio|rss_mkv_2s_video_20min_audio.mkv"
  "TS, 2 s at 640x360 then 20 min at 320x180 (pictures dropped), with audio|rss_size_change_20min.ts"
  "H.264 1080p25 + AAC, 10 s|rss_h264_aac_1920x1080_10s.mp4"
)
table="<!-- peak-rss -->
## Peak RSS of files whose video stops early

Written by \`bench/peak_rss.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC: a host pulling one 20 ms unit
every 20 ms plays each clip for ${seconds} s (\`zorvex_pipeline_bench play\`), peak RSS from wait4.
The queues hold at most 80 MiB of pictures and audio together.

| clip | peak RSS, MB |
|---|---|"
for row in "${rows[@]}"; do
  label=${row%%|*}
  file=${row##*|}
  mb=$(peak "$clips/$file")
  echo "$label: $mb MB" >&2
  table+="
| $label | $mb |"
done
table+="
<!-- /peak-rss -->"

write_section peak-rss "$table"
