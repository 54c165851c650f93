#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the benchmarks (Release, build-bench/), makes the clips with the
# ffmpeg tool (cached in build-bench/bench-clips/), runs the micro-benchmarks
# and the pipeline benchmarks, prints one table and writes
# docs/performance.md. Usage: bench/run.sh
set -euo pipefail
# No arguments: the build folder is build-bench/.
. "$(dirname "$0")/common.sh" ""

# The anchors (libyuv, mpv) are needed by the benchmarks only, so they are
# installed here.
need=()
[ -f /usr/include/libyuv.h ] || need+=(libyuv-dev)
command -v mpv >/dev/null || need+=(mpv)
if [ ${#need[@]} -gt 0 ]; then
  apt-get install -y --no-install-recommends "${need[@]}" ||
    { apt-get update && apt-get install -y --no-install-recommends "${need[@]}"; }
fi

bench_configure -DZORVEX_BUILD_TOOLS=ON
cmake --build "$build" --target zorvex zorvex_tool zorvex_bare_host zorvex_micro_bench \
  zorvex_pipeline_bench

mkdir -p "$clips"
clip h264_aac_1920x1080_10s.mp4 \
  -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  -f lavfi -i color=c=black:size=704x64:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
  -filter_complex "${strip/FMT/yuv420p}" -map '[v]' -map 2:a \
  -c:v libx264 -g 25 -c:a aac -ac 2
clip vp9_422_1280x720_10s.webm \
  -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 \
  -f lavfi -i color=c=black:size=704x64:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -filter_complex "${strip/FMT/yuv422p}" -map '[v]' -map 2:a \
  -c:v libvpx-vp9 -deadline good -cpu-used 4 -row-mt 1 -b:v 3M -g 25 -c:a libopus -ac 2
uhd60_clip
clip ac3_51_30s.ac3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 -ac 6 -c:a ac3
clip micro_1920x1080.mp4 -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=1 \
  -f lavfi -i sine=sample_rate=44100:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2
clip micro_1920x800.mp4 -f lavfi -i testsrc2=size=1920x800:rate=25:duration=1 \
  -f lavfi -i sine=sample_rate=44100:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2

echo "micro-benchmarks" >&2
ZORVEX_BENCH_CLIP_DIR=$clips "$build/bench/zorvex_micro_bench" --benchmark_min_time=0.3 \
  --benchmark_out="$build/micro.json" --benchmark_out_format=json >&2
echo "pipeline benchmarks" >&2
"$build/bench/zorvex_pipeline_bench" all "$clips" "$build/pipeline.txt"
python3 "$root/bench/report.py" "$build/micro.json" "$build/pipeline.txt" \
  "$root/docs/performance.md" "bench/run.sh"
# Peak RSS of files whose video stops early: its own section of the same file.
"$root/bench/peak_rss.sh" "$build"
# Tone mapping HDR to SDR against the plain conversion: its own section too.
"$root/bench/tone_map.sh" "$build"
# Sound that ends early or is muxed 5 s and 30 s late in the file (share
# of the sound played, when 2050 comes), and 1000 fps without sound: their
# own section too.
"$root/bench/timelines.sh" "$build"
# On time from the first picture (4K late pictures, worst sync at 4K and with
# 16 instances, the runs that fell behind under load): its own section too.
"$root/bench/on_time.sh" "$build"
# The free-running mode and zorvex play --fast against the ffmpeg tool: its own section too.
"$root/bench/free_running.sh" "$build"
# 4K cost and memory beside ffmpeg, reopen RSS, blend kernels: their own section.
"$root/bench/uhd_cost.sh" "$build"
# Subtitles on the clock thread during playback, plain and styled looks: their
# own section too.
"$root/bench/styled_playback.sh" "$build"
