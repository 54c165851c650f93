#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# On time from the first picture, measured on the clips bench/run.sh makes:
#  - 4K60 HEVC 10-bit, 3 s, on all cores: pictures late by more than 50 ms
#    and the CPU time, beside `ffmpeg -re` on the same decoder thread count
#    (alternating pairs), and the worst sync (picture time minus the sound
#    pulled);
#  - 16 instances of 720p in one process: the worst sync over all of them;
#  - the 4K60 clip played again and again on all cores beside busy loops on
#    half of them: the runs that fell behind (a gap in the sound, or
#    pictures still coming more than 0.5 s after the sound's end), beside
#    ffmpeg -re runs under the same load that did not keep up.
# Writes its table between the on-time markers of docs/performance.md.
#   bench/on_time.sh [build-dir]
# ZORVEX_BENCH_COLLAPSE_RUNS (default 50) and ZORVEX_BENCH_UHD_PAIRS
# (default 5) make a quick run smaller.
set -euo pipefail
. "$(dirname "$0")/common.sh"
runs=${ZORVEX_BENCH_COLLAPSE_RUNS:-50}
pairs=${ZORVEX_BENCH_UHD_PAIRS:-5}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_BENCH=ON \
  -DZORVEX_BUILD_TESTS=OFF -DZORVEX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target zorvex zorvex_pipeline_bench >/dev/null
uhd60_clip
[ -s "$clips/vp9_422_1280x720_10s.webm" ] ||
  { echo "$clips/vp9_422_1280x720_10s.webm is missing: bench/run.sh makes it" >&2; exit 1; }

table=$(python3 - "$build/bench/zorvex_pipeline_bench" "$clips" "$runs" "$pairs" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

bench, clips, runs, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
uhd = f"{clips}/hevc10_aac_3840x2160_3s.mp4"
hd = f"{clips}/vp9_422_1280x720_10s.webm"
cores = len(os.sched_getaffinity(0))
frame = 1000.0 / 60


def run(args):
    """CPU s, wall s and the `key value` lines of a child."""
    with tempfile.TemporaryFile("w+") as out:
        start = time.monotonic()
        child = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        out.seek(0)
        values = {}
        for line in out:
            key, _, value = line.strip().partition(" ")
            try:
                values[key] = float(value)
            except ValueError:
                pass
    if status != 0:
        print(f"{args[0]} {args[1]} failed ({status})", file=sys.stderr)
    return usage.ru_utime + usage.ru_stime, wall, values


def play():
    return run([bench, "play", uhd, "20", "20", f"{frame:.3f}", "0"])


def load1():
    return os.getloadavg()[0]


rows = []
# The decoder's thread count, as the library chooses it for this clip here.
threads = int(run([bench, "threads", "3840", "2160", "60"])[2]["threads"])
ours_runs, ratios, ff_walls = [], [], []
load_start = load1()
for i in range(pairs):
    ff = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-threads",
          str(threads), "-i", uhd, "-f", "null", "-"]
    # Which of the two goes first alternates.
    if i % 2 == 0:
        o, a = play(), run(ff)
    else:
        a, o = run(ff), play()
    ours_runs.append(o)
    ff_walls.append(a[1])
    if a[0] > 0:
        ratios.append(o[0] / a[0])
print(f"4K60 pairs done, load {load1():.1f}", file=sys.stderr)
late = [int(r[2].get("late_50ms", 0)) for r in ours_runs]
shown = [int(r[2].get("distinct_pictures", 0)) for r in ours_runs]
sync = [r[2].get("sync_max_ms", 0.0) for r in ours_runs]
gaps = [int(r[2].get("audio_underruns", 0)) for r in ours_runs]
first = [int(r[2].get("late_50ms_first_40", 0)) for r in ours_runs]
t = f"{threads} decoder threads"
rows.append((f"HEVC 10-bit 4K60, 3 s ({cores} cores, {t}): pictures late by > 50 ms, median of "
             f"{pairs} runs (range; of them among the first 40: median "
             f"{statistics.median(first):.0f}; shown of 180: {min(shown)}-{max(shown)}; gaps in "
             f"the sound: {max(gaps)} at most)",
             f"{statistics.median(late):.0f} ({min(late)}-{max(late)})", "0", "-", "0 late"))
rows.append((f"HEVC 10-bit 4K60, 3 s ({cores} cores, {t}): CPU s vs ffmpeg -re -threads "
             f"{threads}, median of {pairs} pairs (ratio: median of the pairs' ratios; ours skips "
             f"pictures when it falls behind, ffmpeg decodes all; "
             f"range {min(ratios):.2f}-{max(ratios):.2f}x; ffmpeg wall "
             f"{statistics.median(ff_walls):.1f} s)",
             f"{statistics.median(r[0] for r in ours_runs):.2f}",
             "-", f"{statistics.median(ratios):.2f}x", "<= 1.10x"))
rows.append((f"HEVC 10-bit 4K60, 3 s: worst sync, max abs(picture time - sound position) ms, "
             f"worst of {pairs} runs (median {statistics.median(sync):.1f}) vs one frame + 10 ms",
             f"{max(sync):.1f}", f"{frame + 10:.1f}", f"{max(sync) / (frame + 10):.2f}x", "<= 1x"))

_, _, many = run([bench, "many", hd, "16", "20", "40"])
rows.append(("VP9 4:2:2 720p25, 10 s, 16 instances in one process: worst sync over all, ms "
             f"(gaps in the sound {int(many.get('audio_underruns', 0))}, pictures late by > 50 ms "
             f"{int(many.get('late_50ms', 0))}) vs one frame + 10 ms",
             f"{many.get('sync_max_ms', 0):.1f}", "50", f"{many.get('sync_max_ms', 0) / 50:.2f}x",
             "<= 1x"))
print(f"16 instances done, load {load1():.1f}", file=sys.stderr)

# Busy loops on half the cores, the clip on all of them.
busy = [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
        for c in range(cores // 2)]
fell, worst_gaps, fewest, worst_after, loads = 0, 0, 180, 0, []
# ffmpeg beside each run, under the same load: one that takes 0.5 s longer
# than the clip (it starts in about 0.4 s) did not keep up either.
ff_fell, ff_worst = 0, 0.0
ff = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-threads",
      str(threads), "-i", uhd, "-f", "null", "-"]
try:
    for i in range(runs):
        _, ff_wall, _ = run(ff)
        ff_worst = max(ff_worst, ff_wall)
        ff_fell += ff_wall > 3.9
        _, wall, v = play()
        loads.append(load1())
        g, after = int(v.get("audio_underruns", 0)), v.get("after_sound_ms", 0)
        worst_gaps, worst_after = max(worst_gaps, g), max(worst_after, after)
        fewest = min(fewest, int(v.get("distinct_pictures", 0)))
        if g > 0 or after > 500:
            fell += 1
            print(f"run {i}: fell behind: {g} gaps, {after:.0f} ms after the sound, "
                  f"{int(v.get('distinct_pictures', 0))} shown, load {loads[-1]:.1f}", file=sys.stderr)
finally:
    for b in busy:
        b.kill()
        b.wait()
rows.append((f"HEVC 10-bit 4K60, 3 s, on all {cores} cores beside busy loops on {cores // 2}: runs "
             f"that fell behind (a gap in the sound, or pictures more than 0.5 s after its end), of "
             f"{runs} (load {min(loads):.1f}-{max(loads):.1f}; worst: {worst_gaps} gaps, "
             f"{worst_after:.0f} ms after the sound, {fewest} of 180 shown); anchor: ffmpeg -re "
             f"-threads {threads} runs beside them that took more than 3.9 s (slowest "
             f"{ff_worst:.1f} s)",
             str(fell), str(ff_fell), "-", "0"))

print("| figure | ours | anchor | ratio | target |")
print("|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
print(f"\nLoad average (1 min) at the start: {load_start:.1f}; at the end: {load1():.1f}.")
PY
)

section="<!-- on-time -->
## On time from the first picture

Written by \`bench/on_time.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC. A host pulling one 20 ms unit
every 20 ms (\`zorvex_pipeline_bench play\`, \`many\` for several instances in one process);
late: shown more than 50 ms after its time counted from the first sound the host got; sync:
the picture's time (read from its pixels) minus the position after the last unit pulled, past
the first three pictures. The machine is shared: only the ratios and the counts of this run
mean anything, and the load averages say how shared it was.

A file whose decoder runs on frame threads starts its sound with its first picture (after
\`Open\` and each seek \`ReadAudio\` returns 0 until that picture is decoded, at most 300 ms
from the first sound decoded), so the pictures do not start behind while the threads fill.
A run falls behind when the decoder cannot keep up; the anchor of that row counts the
\`ffmpeg -re\` runs beside ours, under the same load, that did not keep up either: where
they do not, the machine lacks the CPU for the clip rather than the library its pace.

$table
<!-- /on-time -->"
echo "$section" >&2

write_section on-time "$section"
