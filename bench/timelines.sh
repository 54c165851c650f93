#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Pictures and sound on timelines where the streams do not end together, do
# not lie together in the file, or where nothing but the pictures sets the
# pace: a real-time host (one 20 ms
# unit every 20 ms) plays each clip to its end (`zorvex_pipeline_bench play`).
# Pictures shown are the file's own, read from the index strip; late ones
# came more than 50 ms after their time; wall is Open to the end of stream.
# Writes the table between the timelines markers of docs/performance.md.
#   bench/timelines.sh [build-dir]
set -euo pipefail
. "$(dirname "$0")/common.sh"

bench_configure -DZORVEX_BUILD_TOOLS=OFF
cmake --build "$build" --target zorvex zorvex_pipeline_bench >/dev/null

# The index strip (bench/common.sh) on 704 x 396, which keeps 16:9: no letterbox.
indexed() {  # indexed NAME RATE SECONDS SOUND_SECONDS ENCODING...
  local name=$1 rate=$2 seconds=$3 sound=$4; shift 4
  local sine=()
  [ "$sound" != 0 ] && sine=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$sound")
  clip "$name" -f lavfi -i "testsrc2=size=704x396:rate=$rate:duration=$seconds" \
    -f lavfi -i "color=c=black:size=704x64:rate=$rate:duration=$seconds" "${sine[@]}" \
    -filter_complex "${strip/FMT/yuv420p}" -map '[v]' $([ "$sound" != 0 ] && echo "-map 2:a") "$@"
}
indexed early_end_20s_10s.mp4 25 20 10 -c:v libx264 -g 25 -c:a aac -ac 2
indexed early_end_20s_10s.ts 25 20 10 -c:v libx264 -g 25 -c:a aac -ac 2
indexed early_end_20s_2s.mp4 25 20 2 -c:v libx264 -g 25 -c:a aac -ac 2
indexed silent_1000fps_1s.mkv 1000 1 0 -c:v libx264 -preset ultrafast

restamp_ts() {  # restamp_ts FROM TO PID SHIFT_S: the PTS and DTS of PID's PES headers moved
  python3 - "$@" <<'PY'
import sys
src, dst, pid, shift = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), round(float(sys.argv[4]) * 90000)
data = bytearray(open(src, "rb").read())
def read(i):
    b = data
    return ((b[i] >> 1) & 7) << 30 | b[i + 1] << 22 | (b[i + 2] >> 1) << 15 | b[i + 3] << 7 | b[i + 4] >> 1
def write(i, v):  # keeps the 4-bit prefix and the marker bits
    v %= 1 << 33
    data[i] = (data[i] & 0xF0) | ((v >> 29) & 0x0E) | 1
    data[i + 1], data[i + 2] = (v >> 22) & 0xFF, ((v >> 14) & 0xFE) | 1
    data[i + 3], data[i + 4] = (v >> 7) & 0xFF, ((v << 1) & 0xFE) | 1
moved = 0
for p in range(0, len(data) - 187, 188):
    if ((data[p + 1] & 0x1F) << 8 | data[p + 2]) != pid or not data[p + 1] & 0x40 or not data[p + 3] & 0x10:
        continue  # another PID, no unit start, or no payload
    pes = p + 4 + (1 + data[p + 4] if data[p + 3] & 0x20 else 0)
    if pes + 19 > p + 188 or data[pes:pes + 3] != b"\0\0\1" or not data[pes + 7] & 0x80:
        continue
    write(pes + 9, read(pes + 9) + shift)
    if data[pes + 7] & 0x40:
        write(pes + 14, read(pes + 14) + shift)
    moved += 1
if not moved:
    sys.exit("restamp_ts: no PES of the PID in " + src)
open(dst, "wb").write(data)
PY
}
# 1080p25 with the index strip whose sound lies LATE s further on in the file
# than the pictures it goes with (MP4, as tests/host/timelines_test.cpp
# makes it): muxed late by its times in a TS, stamped back, then copied in
# the order it lies (an interleaving delta of 1 us writes each packet as read).
late_sound() {  # late_sound NAME SECONDS LATE
  local name=$1 seconds=$2 late=$3
  [ -s "$clips/$name" ] && return 0
  clip "$name.ts" -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -f lavfi -i "color=c=black:size=704x64:rate=25:duration=$seconds" -itsoffset "$late" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -filter_complex "${strip/FMT/yuv420p}" -map '[v]' -map 2:a -c:v libx264 -preset ultrafast \
    -g 25 -crf 35 -c:a aac -ac 2 -output_ts_offset 10
  restamp_ts "$clips/$name.ts" "$clips/$name.back.ts" 0x101 "-$late"
  clip "$name" -analyzeduration 100M -probesize 100M -dts_delta_threshold 100000 \
    -i "$clips/$name.back.ts" -map 0 -c copy -max_interleave_delta 1
}
late_sound late_sound_6s_5s.mp4 6 5
late_sound late_sound_31s_30s.mp4 31 30

# Seconds of sound the ffmpeg tool decodes from the clip's first audio stream.
sound_in() {
  local bytes
  bytes=$($ff -i "$1" -map 0:a:0 -ac 1 -ar 48000 -f s16le - | wc -c)
  awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 96000 }'
}

play() {  # play CLIP FRAME_MS: "key value" lines, and wall_s, rss_mb
  python3 - "$build/bench/zorvex_pipeline_bench" "$1" "$2" <<'PY'
import os, subprocess, sys, time
bench, clip, frame_ms = sys.argv[1:]
start = time.monotonic()
child = subprocess.Popen([bench, "play", clip, "20", "60", frame_ms, "0"], stdout=subprocess.PIPE,
                         text=True)
out = child.stdout.read()
_, status, usage = os.wait4(child.pid, 0)
print(out, end="")
print("wall_s %.2f" % (time.monotonic() - start))
print("rss_mb %.1f" % (usage.ru_maxrss / 1024.0))
PY
}
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }

rows=(
  "20 s of video, 10 s of sound (MP4)|early_end_20s_10s.mp4|40|500|20"
  "20 s of video, 10 s of sound (TS)|early_end_20s_10s.ts|40|500|20"
  "20 s of video, 2 s of sound (MP4)|early_end_20s_2s.mp4|40|500|20"
  "1080p25, sound muxed 5 s late in the file (MP4)|late_sound_6s_5s.mp4|40|150|6"
  "1080p25, sound muxed 30 s late in the file (MP4)|late_sound_31s_30s.mp4|40|775|31"
  "1000 fps without sound, 1 s|silent_1000fps_1s.mkv|1|1000|1"
)
table="<!-- timelines -->
## Timelines: sound that ends early or lies late in the file, high frame rates without sound

Written by \`bench/timelines.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC: a host pulling one 20 ms
unit every 20 ms plays each clip to its end. Shown: distinct pictures of the file the host got; late:
first shown more than 50 ms after their time (counted with sound only); sound: seconds the host
pulled against what the ffmpeg tool decodes from the file; wall: Open to the end of stream (2050),
against the file's length.

| clip | pictures shown / in the file | late | sound played / in the file, s | wall s / length s | peak RSS, MB |
|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r label file frame total length <<<"$row"
  out=$(play "$clips/$file" "$frame")
  shown=$(value distinct_pictures "$out")
  late=$(value late_50ms "$out")
  wall=$(value wall_s "$out")
  rss=$(value rss_mb "$out")
  sound=$(value sound_s "$out")
  cell=-
  if [ -n "$sound" ] && [ "$sound" != 0.00 ]; then
    inFile=$(sound_in "$clips/$file")
    cell="$sound / $inFile ($(awk -v a="$sound" -v b="$inFile" 'BEGIN { printf "%.0f", 100 * a / b }') %)"
  fi
  echo "$label: $shown / $total shown, late ${late:--}, sound $cell, $wall s, $rss MB" >&2
  table+="
| $label | $shown / $total | ${late:--} | $cell | $wall / $length | $rss |"
done
table+="
<!-- /timelines -->"

write_section timelines "$table"
