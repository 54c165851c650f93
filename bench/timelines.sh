#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Pictures and sound on timelines where the streams do not end together, or
# where nothing but the pictures sets the pace: a real-time host (one 20 ms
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
  "1000 fps without sound, 1 s|silent_1000fps_1s.mkv|1|1000|1"
)
table="<!-- timelines -->
## Timelines: sound that ends early, high frame rates without sound

Written by \`bench/timelines.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC: a host pulling one 20 ms
unit every 20 ms plays each clip to its end. Shown: distinct pictures of the file the host got; late:
first shown more than 50 ms after their time (counted with sound only); wall: Open to the end of
stream, against the file's length.

| clip | pictures shown / in the file | late | sound played, s | wall s / length s | peak RSS, MB |
|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  IFS='|' read -r label file frame total length <<<"$row"
  out=$(play "$clips/$file" "$frame")
  shown=$(value distinct_pictures "$out")
  late=$(value late_50ms "$out")
  wall=$(value wall_s "$out")
  rss=$(value rss_mb "$out")
  sound=$(value sound_s "$out")
  echo "$label: $shown / $total shown, late ${late:--}, sound ${sound:--} s, $wall s, $rss MB" >&2
  table+="
| $label | $shown / $total | ${late:--} | ${sound:--} | $wall / $length | $rss |"
done
table+="
<!-- /timelines -->"

write_section timelines "$table"
