#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# What tone mapping HDR to SDR costs, beside the plain conversion of the same
# pictures, and whether decode and conversion still keep up with the stream
# (bench/tone_map_bench.cpp). Writes the section between the tone-map markers
# of docs/performance.md (appended when they are missing).
#   bench/tone_map.sh [build-dir]
set -euo pipefail
. "$(dirname "$0")/common.sh"

bench_configure
cmake --build "$build" --target zorvex_tone_map_bench >/dev/null

# The 4K60 HEVC 10-bit clip of bench/run.sh, its stream said to be HDR10
# (PQ, BT.2020) without encoding it again: the same pictures either way.
uhd=$clips/hevc10_aac_3840x2160_3s.mp4
[ -s "$uhd" ] || { echo "tone_map.sh: run bench/run.sh first (it makes $uhd)" >&2; exit 1; }
pq4k=$clips/hevc10_pq_aac_3840x2160_3s.mp4
[ -s "$pq4k" ] || $ff -i "$uhd" -c copy \
  -bsf:v hevc_metadata=colour_primaries=9:transfer_characteristics=16:matrix_coefficients=9 \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "$pq4k"
pq1080=$clips/hevc10_pq_1920x1080_3s.mp4
[ -s "$pq1080" ] || $ff -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=3 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -c:v libx265 -preset fast \
  -pix_fmt yuv420p10le \
  -x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc \
  -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -c:a aac -ac 2 "$pq1080"

load=$(cut -d' ' -f1-3 /proc/loadavg)
out=$("$build/bench/zorvex_tone_map_bench" "$pq4k" "$pq1080" 2>/dev/null)
echo "$out" >&2
table="<!-- tone-map -->
## Tone mapping HDR to SDR

Written by \`bench/tone_map.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC ($(nproc) logical CPUs, load
average at the start: $load). PQ clips: the 4K60 clip above said to be HDR10, and
1080p30 testsrc2 from x265; both HEVC 10-bit. The conversion of 12 decoded pictures is timed
three times round, alternating tone-mapped (zscale, tonemap=hable, zscale: \`demux/tone_mapper.h\`)
and plain (swscale to 8-bit, as with \`hdrPassthrough\`); medians. The thread counts are those
one instance gets on this machine: the decoder's first, then the tone mapping's from what the
process's budget has left. \"Decode + conversion\" runs the Demuxer with a listener that takes
every picture at once (median of 3 alternating runs): at or above the stream's rate real
time can hold; below it, pictures fall behind and are skipped while the sound plays on.

| figure | ours | anchor | ratio |
|---|---|---|---|"
verdicts=""
while IFS= read -r line; do
  case $line in
    *"|"*) table+="
| $line |" ;;
    *) verdicts+="
- $line" ;;
  esac
done <<<"$out"
table+="
$verdicts

At the decoder's own thread count a 1080p30 stream would tone-map on one thread, about a
dozen pictures a second; hence the tone mapping's own share of the budget. Most of the cost is
the \`tonemap\` filter itself (per-pixel float code, about three quarters of the chain).
<!-- /tone-map -->"

write_section tone-map "$table"
