#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Subtitle cost on the clock thread per 1080p picture during real playback,
# the plain look beside the styled one (still and mid-fade) and no subtitle,
# taking turns in one run (zorvex_styled_playback). Writes the table between
# the styled-playback markers of docs/performance.md (appended when they are
# missing).
#   bench/styled_playback.sh [build-dir] [seconds per play] [rounds]
set -euo pipefail
. "$(dirname "$0")/common.sh"
seconds=${2:-8}
rounds=${3:-4}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_BENCH=ON \
  -DZORVEX_BUILD_TESTS=OFF -DZORVEX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target zorvex_styled_playback >/dev/null

mkdir -p "$clips"
clip=$clips/styled_h264_aac_1920x1080_10s.mp4
if [ ! -s "$clip" ]; then
  echo "making ${clip##*/}" >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -ac 2 "$clip.tmp.mp4"
  mv "$clip.tmp.mp4" "$clip"
fi

out=$("$build/bench/zorvex_styled_playback" "$clip" "$seconds" "$rounds")
echo "$out" >&2
value() { echo "$out" | awk -v k="$1" '$1 == k { print $2 }'; }
ratio() { python3 -c "import sys; a, b = map(float, sys.argv[1:]); print('%.2f' % (a / b if b else 0))" "$1" "$2"; }
plain=$(value plain_p50_us)
none=$(value none_p50_us)
table="<!-- styled-playback -->
## Subtitles on the clock thread during playback: plain and styled looks

Written by \`bench/styled_playback.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC (load average
$(cut -d' ' -f1 /proc/loadavg), shared machine), Release build: the 1080p25 H.264 + AAC clip
played through the public interface by a host pulling one 20 ms unit every 20 ms, ${rounds}
rounds of ${seconds} s per mode, the modes taking turns in a rotating order in one process. The
cue is the two lines of \`bench/styled_bench.cpp\` (Noto Sans 81 px on PlayRes 1920x1080) in a
\`.ass\` file beside the clip, showing the whole time; mid-fade is the same cue in a 20 s
\`\\fad\`, so libass draws it anew for every picture. A figure is the clock thread's CPU time
between two picture events (what the thread spent on one picture: taking it from the queue, the
subtitle, the copy out), after the first second of each play.

| mode | pictures | p50 us | p90 us | p50 beyond no subtitle, us | p50 ÷ plain look |
|---|---|---|---|---|---|"
for m in "none|no subtitle" "plain|plain look" "styled|styled, still" "styled_fade|styled, mid-fade"; do
  key=${m%%|*}
  label=${m##*|}
  p50=$(value "${key}_p50_us")
  extra=$(python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) - float(sys.argv[2])))" "$p50" "$none")
  table+="
| $label | $(value "${key}_pictures") | $p50 | $(value "${key}_p90_us") | $extra | $(ratio "$p50" "$plain")x |"
done
table+="
<!-- /styled-playback -->"

write_section styled-playback "$table"
