#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The free-running mode (CreateInstanceParams::freeRunning) and `zorvex play
# --fast` beside the ffmpeg tool decoding the same 1080p clip, CPU and wall
# time side by side in one run. Writes the section between the free-running
# markers of docs/performance.md (appended when they are missing).
#   bench/free_running.sh [build-dir]
set -euo pipefail
. "$(dirname "$0")/common.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_BENCH=ON \
  -DZORVEX_BUILD_TESTS=OFF -DZORVEX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target zorvex zorvex_tool zorvex_free_running_host >/dev/null

clip=$clips/h264_aac_1920x1080_10s.mp4
[ -s "$clip" ] || { echo "free_running.sh: run bench/run.sh first (it makes $clip)" >&2; exit 1; }
load=$(cut -d' ' -f1-3 /proc/loadavg)
rows=$(python3 - "$build" "$clip" <<'PY'
import os, statistics, subprocess, sys, time
build, clip = sys.argv[1:]
host = f"{build}/bench/zorvex_free_running_host"
tool = f"{build}/zorvex"
ff = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]

def run(cmd):
    """Wall seconds and CPU seconds (user + system, the process and its threads)."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return wall, usage.ru_utime + usage.ru_stime, out.decode()

pairs = [
    ("free-running host, 1 decoder thread", [host, clip, "1"],
     "`ffmpeg -threads 1 -i f -f null -`", ff + ["-threads", "1", "-i", clip, "-f", "null", "-"]),
    ("free-running host, 4 decoder threads", [host, clip, "4"],
     "`ffmpeg -threads 4 -i f -f null -`", ff + ["-threads", "4", "-i", clip, "-f", "null", "-"]),
    ("`zorvex play --fast --y4m /dev/null f`", [tool, "play", "--fast", "-q", "--y4m", "/dev/null", clip],
     "`ffmpeg -i f -f yuv4mpegpipe -pix_fmt yuv420p /dev/null`",
     ff + ["-i", clip, "-f", "yuv4mpegpipe", "-pix_fmt", "yuv420p", "/dev/null"]),
]
rounds = 5
for ours_name, ours, theirs_name, theirs in pairs:
    got = {"ours": [], "theirs": []}
    note = ""
    for _ in range(rounds):  # alternating, so a change in load falls on both
        w, c, out = run(ours)
        got["ours"].append((w, c))
        note = out.strip() or note
        w, c, _ = run(theirs)
        got["theirs"].append((w, c))
    med = {k: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v))
           for k, v in got.items()}
    (ow, oc), (tw, tc) = med["ours"], med["theirs"]
    print(f"{ours_name} | {theirs_name} | {oc:.2f} s | {tc:.2f} s | {oc / tc:.2f} | "
          f"{ow:.2f} s | {tw:.2f} s | {ow / tw:.2f} | {note}")
PY
)
echo "$rows" >&2
table="<!-- free-running -->
## Free-running: as fast as the file decodes

Written by \`bench/free_running.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC ($(nproc) logical CPUs, load
average at the start: $load). The 10 s 1080p25 H.264 + AAC clip of bench/run.sh. Ours: the
library with \`CreateInstanceParams::freeRunning\` in a host that takes every picture without
looking at it and pulls the sound as fast as it comes (\`bench/free_running_host.cpp\`, with the
decoder thread count given), or the tool's \`--fast\` writing Y4M (the library's own thread choice,
as ffmpeg's without \`-threads\`). Each process is timed whole (start, loading, decoding both
streams, end): CPU is user + system of all its threads, from \`wait4\`. Five rounds,
alternating ours and ffmpeg's; medians; ratios ours / ffmpeg's.

| ours | ffmpeg | CPU ours | CPU ffmpeg | ratio | wall ours | wall ffmpeg | ratio | ours saw |
|---|---|---|---|---|---|---|---|---|"
while IFS= read -r line; do
  table+="
| $line |"
done <<<"$rows"
table+="
<!-- /free-running -->"

write_section free-running "$table"
