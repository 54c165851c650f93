#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# 4K cost and memory beside ffmpeg, measured side by side in one run:
# CPU per picture of real-time 4K30 H.264 and of 4K60 HEVC 10-bit (ours and
# ffmpeg on the same decoder thread count, by turns), peak RSS at 4K30, peak
# RSS after a Close and an Open (1080p and 4K30), and the subtitle blend per
# picture during 1080p playback (plain, SSE2, AVX2). Writes the table between
# the uhd-cost markers of docs/performance.md (appended when missing).
#   bench/uhd_cost.sh [build-dir] [pairs]
# UHD_COST_BEFORE=path/to/zorvex_pipeline_bench adds the reopen rows of an
# earlier build, run by turns with this one.
set -euo pipefail
. "$(dirname "$0")/common.sh"
pairs=${2:-5}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_BENCH=ON \
  -DZORVEX_BUILD_TESTS=OFF -DZORVEX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target zorvex zorvex_pipeline_bench >/dev/null

mkdir -p "$clips"
clip uhd_h264_aac_3840x2160_10s.mp4 \
  -f lavfi -i testsrc2=size=3840x2160:rate=30:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 -c:a aac -ac 2
clip uhd_h264_aac_1920x1080_10s.mp4 \
  -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 \
  -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -ac 2
uhd60_clip

table=$(python3 - "$build/bench/zorvex_pipeline_bench" "$clips" "$pairs" <<'PY'
import os, shutil, statistics, subprocess, sys
bench, clips, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
uhd30 = os.path.join(clips, "uhd_h264_aac_3840x2160_10s.mp4")
uhd60 = os.path.join(clips, "hevc10_aac_3840x2160_3s.mp4")
hd = os.path.join(clips, "uhd_h264_aac_1920x1080_10s.mp4")

def run(args):
    """CPU s, wall s, peak RSS MB and the key/value lines of a child."""
    import time
    t = time.time()
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read().decode()
    _, status, u = os.wait4(p.pid, 0)
    values = dict(l.split(" ", 1) for l in out.splitlines() if " " in l)
    return u.ru_utime + u.ru_stime, time.time() - t, u.ru_maxrss / 1024.0, values

def threads(w, h, fps):
    return int(run([bench, "threads", str(w), str(h), str(fps)])[3]["threads"])

ffmpeg = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"]
rows = []
def row(label, ours, anchor, ratio, target="-", verdict=""):
    rows.append("| %s | %s | %s | %s | %s | %s |" % (label, ours, anchor, ratio, target, verdict))

def pairs_of(ours_args, anchor_args, n):
    o, a = [], []
    for _ in range(n):
        o.append(run(ours_args))
        a.append(run(anchor_args))
    ratios = sorted(x[0] / y[0] for x, y in zip(o, a))
    return o, a, ratios

def med(xs):
    return statistics.median(xs)

# 4K30 H.264, real time: CPU per picture.
n30 = threads(3840, 2160, 30)
print("4K30 H.264 real time, %d threads, %d pairs" % (n30, pairs), file=sys.stderr)
o, a, r = pairs_of([bench, "play", uhd30, "20", "20", "33.333", "0"],
                   ffmpeg + ["-re", "-threads", str(n30), "-i", uhd30, "-f", "null", "-"], pairs)
frames = 300
oc, ac = med([x[0] for x in o]), med([x[0] for x in a])
rm = med(r)
row("H.264 4K30 + AAC, 10 s (%d decoder threads): real-time CPU ms per picture vs ffmpeg -re "
    "-threads %d (medians of %d alternating pairs; ratio: median of the pairs' ratios, range "
    "%.2f-%.2fx; %s picture events, repeats included, for the 300 pictures)" % (n30, n30, pairs, r[0], r[-1], o[0][3].get("pictures", "?")),
    "%.1f" % (1000 * oc / frames), "%.1f" % (1000 * ac / frames), "%.2fx" % rm, "<= 1.05x",
    "met" if rm <= 1.05 else "MISSED")
orss, arss = med([x[2] for x in o]), med([x[2] for x in a])
mpv_rss = None
if shutil.which("mpv"):
    mpv = ["mpv", "--no-config", "--really-quiet", "--vo=null", "--ao=null",
           "--vd-lavc-threads=%d" % n30, uhd30]
    mpv_rss = med([run(mpv)[2] for _ in range(3)])
row("H.264 4K30 + AAC, 10 s: peak RSS MB, real-time host vs ffmpeg -re -threads %d (medians of "
    "the same %d runs)%s" % (n30, pairs, "; mpv %.1f MB" % mpv_rss if mpv_rss else "; mpv not installed"),
    "%.1f" % orss, "%.1f" % arss, "%.2fx" % (orss / arss), "<= mpv" if mpv_rss else "-",
    ("met" if orss <= mpv_rss else "MISSED") if mpv_rss else "")

# 4K60 HEVC 10-bit: decode-through and real time, CPU against ffmpeg.
n60 = threads(3840, 2160, 60)
print("4K60 HEVC 10-bit, %d threads" % n60, file=sys.stderr)
o, a, r = pairs_of([bench, "decode", uhd60],
                   ffmpeg + ["-threads", str(n60), "-i", uhd60, "-f", "null", "-"], pairs)
row("HEVC 10-bit 4K60 + AAC, 3 s: decode-through CPU s vs ffmpeg -threads %d -f null (medians of "
    "%d alternating pairs; ratio: median of the pairs' ratios, range %.2f-%.2fx)" % (n60, pairs, r[0], r[-1]),
    "%.3f" % med([x[0] for x in o]), "%.3f" % med([x[0] for x in a]), "%.2fx" % med(r), "<= 1.10x",
    "met" if med(r) <= 1.10 else "MISSED")
o, a, r = pairs_of([bench, "play", uhd60, "20", "20", "16.667", "0"],
                   ffmpeg + ["-re", "-threads", str(n60), "-i", uhd60, "-f", "null", "-"], pairs)
row("HEVC 10-bit 4K60 + AAC, 3 s: real-time CPU s vs ffmpeg -re -threads %d (medians of %d "
    "alternating pairs; ratio: median of the pairs' ratios, range %.2f-%.2fx; ours showed %s of "
    "180 pictures, %s late; ffmpeg wall %.1f s)"
    % (n60, pairs, r[0], r[-1], "/".join(x[3].get("pictures", "?") for x in o),
       "/".join(x[3].get("late_50ms", "?") for x in o), med([x[1] for x in a])),
    "%.3f" % med([x[0] for x in o]), "%.3f" % med([x[0] for x in a]), "%.2fx" % med(r),
    "<= 1.10x, all 180 shown",
    # Pictures dropped cost no CPU: the ratio says nothing then.
    ("met" if med(r) <= 1.10 else "MISSED")
    if all(int(x[3].get("pictures", 0)) >= 180 for x in o) else "not comparable: pictures dropped")

# Reopen: the peak after a Close and an Open against the first. With
# UHD_COST_BEFORE set to another build's zorvex_pipeline_bench, that build
# runs by turns with this one and has rows of its own.
before = os.environ.get("UHD_COST_BEFORE", "")
builds = [("", bench)] + ([(" (before: %s)" % before, before)] if before else [])
for label, c, secs in (("H.264 1080p25 + AAC, 10 s", hd, "4"), ("H.264 4K30 + AAC, 10 s", uhd30, "4")):
    print("reopen " + label, file=sys.stderr)
    runs = {b: [] for _, b in builds}
    for _ in range(3):
        for _, b in builds:
            runs[b].append(run([b, "reopen", c, secs])[3])
    for name, b in builds:
        first = med([float(v["first_hwm_mb"]) for v in runs[b]])
        again = med([float(v["reopened_hwm_mb"]) for v in runs[b]])
        closed = med([float(v["closed_rss_mb"]) for v in runs[b]])
        ratios = sorted(float(v["reopened_hwm_mb"]) / float(v["first_hwm_mb"]) for v in runs[b])
        row("%s%s: peak RSS MB after a Close, an Open and %s s of play again vs the peak before "
            "(medians of 3; ratio: median of the runs' ratios, range %.3f-%.3fx; closed: %.1f MB)"
            % (label, name, secs, ratios[0], ratios[-1], closed),
            "%.1f" % again, "%.1f" % first, "%.3fx" % med(ratios), "<= 1.05x",
            "met" if med(ratios) <= 1.05 else "MISSED")

# The blend during playback, each way by turns on the decoded pictures.
print("blend during 1080p playback", file=sys.stderr)
v = run([bench, "blend", hd, "8"])[3]
plain = float(v["blend_plain_median_us"])
for way in ("plain", "sse2", "avx2"):
    if "blend_%s_median_us" % way not in v:
        continue
    m, p90, n = (float(v["blend_%s_median_us" % way]), float(v["blend_%s_p90_us" % way]),
                 v["blend_%s_samples" % way])
    row("Blend of the two-line 81 px cue on 1080p during playback, %s%s: median us per picture "
        "(p90 %.1f; %s pictures) vs the plain path" % (
            way, "" if way == "plain" else " with ink spans", p90, n),
        "%.1f" % m, "%.1f" % plain, "%.2fx" % (m / plain), "<= 200 us" if way != "plain" else "-",
        ("met" if m <= 200 else "MISSED") if way != "plain" else "")
print("\n".join(rows))
PY
)

load=$(cut -d' ' -f1-3 /proc/loadavg)
section="<!-- uhd-cost -->
## 4K cost and memory, reopen, blend kernels

Written by \`bench/uhd_cost.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC (load average at the start:
${load}); ours (\`zorvex_pipeline_bench\`, a host pulling one 20 ms unit every 20 ms) and the
anchor by turns, CPU and peak RSS from wait4. ffmpeg writes to the null muxer: it decodes, but
neither converts nor copies a picture.

| figure | ours | anchor | ratio | target | |
|---|---|---|---|---|---|
${table}
<!-- /uhd-cost -->"
echo "$table" >&2

write_section uhd-cost "$section"
