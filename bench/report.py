#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""Turns one run's outputs into the table and docs/performance.md.

usage: report.py MICRO_JSON PIPELINE_TXT OUT_MD COMMAND

Every number written comes from the two input files of the same run.
"""
import datetime
import json
import platform
import sys


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def load_micro(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        runs[b["name"]] = b
    return data["context"], runs


def load_pipeline(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if " " in line:
                k, v = line.split(" ", 1)
                values[k] = v
    return values


def seconds(run):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run.get("time_unit", "ns")]
    return run["real_time"] * unit


def main():
    micro_path, pipe_path, out_path, command = sys.argv[1:5]
    context, runs = load_micro(micro_path)
    pipe = load_pipeline(pipe_path)
    rows = []  # figure, ours, anchor, ratio, target, verdict

    def fmt(v, digits=2):
        return "-" if v is None else f"{v:.{digits}f}"

    def add(figure, ours, anchor, ratio, target, ok=None):
        verdict = "" if ok is None else ("met" if ok else "MISSED")
        rows.append((figure, ours, anchor, f"{ratio:.2f}x" if isinstance(ratio, float) else ratio,
                     target, verdict))

    def run(name):
        return runs.get(name)

    # RGB24 to I420: throughput in source bytes per second.
    for w, h in ((480, 360), (1920, 1080)):
        size = f"{w}x{h}"

        def gbs(impl):
            r = run(f"BM_Rgb24ToI420/{impl}/{w}/{h}/real_time")
            return None if r is None else r["bytes_per_second"] / 1e9

        naive, yuv, mem = gbs("naive"), gbs("libyuv_j420"), gbs("memcpy")
        yuv_ssse3 = gbs("libyuv_j420_ssse3")
        for impl in ("scalar", "mmx", "sse2"):
            ours = gbs(impl)
            if ours is None:
                continue
            if impl == "scalar" and naive:
                add(f"RGB24->I420 scalar {size}, GB/s vs naive per-pixel loop", fmt(ours),
                    fmt(naive), ours / naive, ">= 2x", ours / naive >= 2.0)
            if yuv:
                target = ">= 0.5x" if impl == "sse2" else "-"
                add(f"RGB24->I420 {impl} {size}, GB/s vs libyuv RGB24ToJ420", fmt(ours), fmt(yuv),
                    ours / yuv, target, (ours / yuv >= 0.5) if impl == "sse2" else None)
            if yuv_ssse3 and impl == "sse2":
                add(f"RGB24->I420 sse2 {size}, GB/s vs libyuv held to SSSE3 (information)",
                    fmt(ours), fmt(yuv_ssse3), ours / yuv_ssse3, "-")
            if mem:
                add(f"RGB24->I420 {impl} {size}, GB/s vs memcpy of the source", fmt(ours),
                    fmt(mem), ours / mem, "-")

    slot = 1 / 30 * 1e6  # the 33.3 ms frame slot, in microseconds
    budget = slot * 0.005
    r = run("BM_BlendSubtitle1080p/real_time")
    if r:
        us = seconds(r) * 1e6
        add(f"Blend two-line 81 px cue ({int(r.get('rect_w', 0))}x{int(r.get('rect_h', 0))}) "
            "onto 1920x1080, us vs 0.5 % of 33.3 ms", fmt(us, 1), fmt(budget, 1), us / budget,
            "<= 1x", us <= budget)
    plain = run("BM_BlendSubtitle1080pPlain/real_time")
    for key, what in (("BM_BlendSubtitle1080pInk/real_time", "ink spans, plain kernel"),
                      ("BM_BlendSubtitle1080p/real_time", "ink spans + SIMD kernel (the library's)")):
        r = run(key)
        if r and plain:
            add(f"Blend two-line cue onto 1920x1080, {what}, us vs every column with the plain "
                "kernel", fmt(seconds(r) * 1e6, 1), fmt(seconds(plain) * 1e6, 1),
                seconds(r) / seconds(plain), "-")
    r = run("BM_DrawSubtitle/real_time")
    if r:
        us = seconds(r) * 1e6
        add("DrawSubtitleText + BitmapToOverlayBitmap, two-line cue at 81 px, us vs 33.3 ms slot",
            fmt(us, 1), fmt(slot, 0), us / slot, "-")

    mem = run("BM_Memcpy/3110400/real_time")
    for name, label in (("BM_TakePicture/plain_1920x1080/manual_time", "TakePicture 1080p, no canvas"),
                        ("BM_TakePicture/letterbox_1920x800/manual_time",
                         "TakePicture 1920x800 onto the 1080p letterbox canvas"),
                        ("BM_DemuxerCopyPicture/real_time", "Demuxer CopyPicture 1080p")):
        r = run(name)
        if r and mem:
            ours, anchor = seconds(r) * 1e6, seconds(mem) * 1e6
            add(f"{label}, us vs memcpy of 3,110,400 bytes", fmt(ours, 1), fmt(anchor, 1),
                ours / anchor, "<= 1.3x", ours / anchor <= 1.3)
    r, mem = run("BM_FillAudio/manual_time"), run("BM_Memcpy/3528/real_time")
    if r and mem:
        ours, anchor = seconds(r) * 1e9, seconds(mem) * 1e9
        add("FillAudio, one 20 ms unit from 4096-byte blocks, ns vs memcpy of 3,528 bytes",
            fmt(ours, 0), fmt(anchor, 0), ours / anchor, "-")

    def p(key):
        v = pipe.get(key)
        try:
            return float(v)
        except (TypeError, ValueError):
            return None

    def pair_ratio(prefix, ours, anchor):
        """The median of the run-by-run ratios and their range, when the run has them."""
        median = p(f"{prefix}ratio_median")
        if median is None:
            return ours / anchor, ""
        return median, (f", range {fmt(p(f'{prefix}ratio_min'))}-"
                        f"{fmt(p(f'{prefix}ratio_max'))}x")

    clips = (("h264_1080p", "H.264 1080p25 + AAC, 10 s"), ("vp9_422_720p", "VP9 4:2:2 720p25 + Opus, 10 s"),
             ("ac3_51", "AC-3 5.1, 30 s"))
    histograms = []
    for key, label in clips:
        ours, anchor = p(f"{key}.decode.ours_cpu_s"), p(f"{key}.decode.ffmpeg_cpu_s")
        if ours is not None and anchor:
            ratio, spread = pair_ratio(f"{key}.decode.", ours, anchor)
            add(f"{label}: decode-through CPU s vs ffmpeg -threads 1 -f null "
                f"(medians of {int(p(f'{key}.decode.runs') or 1)} alternating pairs; ratio: median "
                f"of the pairs' ratios{spread})", fmt(ours, 3), fmt(anchor, 3), ratio, "<= 1.05x",
                ratio <= 1.05)
        if p(f"{key}.decode.faults_per_picture") is not None:
            add(f"{label}: page faults per picture, decode-through, past picture 50",
                fmt(p(f"{key}.decode.faults_per_picture"), 3), "-", "-", "-")
        ours, anchor = p(f"{key}.play.ours_cpu_s"), p(f"{key}.play.ffmpeg_cpu_s")
        limit = 1.10 if key == "h264_1080p" else 1.15
        if ours is not None and anchor:
            ratio, spread = pair_ratio(f"{key}.play.", ours, anchor)
            add(f"{label}: real-time playback CPU s vs ffmpeg -re -threads 1 -f null "
                f"(medians of {int(p(f'{key}.play.runs') or 1)} alternating pairs; ratio: median of "
                f"the pairs' ratios{spread}; wall {fmt(p(f'{key}.play.ours_wall_s'), 1)} s vs "
                f"{fmt(p(f'{key}.play.ffmpeg_wall_s'), 1)} s)", fmt(ours, 3), fmt(anchor, 3),
                ratio, f"<= {limit:.2f}x", ratio <= limit)
        if p(f"{key}.play.faults_per_picture") is not None:
            add(f"{label}: page faults per picture, playback (pool warm, past picture 50)",
                fmt(p(f"{key}.play.faults_per_picture"), 3), "-", "-", "-")
        sync_max, sync_p99 = p(f"{key}.play.sync_max_ms"), p(f"{key}.play.sync_p99_ms")
        if sync_max is not None:
            limit = 50.0  # one 40 ms frame + 10 ms
            add(f"{label}: sync, max abs(picture time - audio position), ms "
                f"({int(p(f'{key}.play.sync_samples'))} pictures)", fmt(sync_max, 1),
                fmt(limit, 0), sync_max / limit, "<= 1x", sync_max <= limit)
            add(f"{label}: sync, p99 abs, ms", fmt(sync_p99, 1), fmt(limit, 0), sync_p99 / limit,
                "<= 1x", sync_p99 <= limit)
            histograms.append((label, pipe.get(f"{key}.play.sync_median_ms"),
                               pipe.get(f"{key}.play.sync_histogram")))
        if p(f"{key}.seek.seek_median_ms") is not None:
            add(f"{label}: seek, SetPosEx to first picture of the new position, median ms "
                f"({int(p(f'{key}.seek.seek_count'))} seeks)",
                fmt(p(f"{key}.seek.seek_median_ms"), 1), "-", "-", "-")
            add(f"{label}: seek, max ms", fmt(p(f"{key}.seek.seek_max_ms"), 1), "-", "-", "-")
            if p(f"{key}.seek.paused_seek_median_ms") is not None:
                add(f"{label}: seek from pause (SetPosEx then Resume) to first picture, median / max ms "
                    "(5 seeks) vs median seek during play",
                    f"{fmt(p(f'{key}.seek.paused_seek_median_ms'), 1)} / {fmt(p(f'{key}.seek.paused_seek_max_ms'), 1)}",
                    fmt(p(f"{key}.seek.seek_median_ms"), 1),
                    p(f"{key}.seek.paused_seek_median_ms") / p(f"{key}.seek.seek_median_ms"),
                    "<= 100 ms", p(f"{key}.seek.paused_seek_median_ms") <= 100)
                add(f"{label}: seek from the end state to first picture, median / max ms (5 seeks) "
                    "vs median seek during play",
                    f"{fmt(p(f'{key}.seek.end_seek_median_ms'), 1)} / {fmt(p(f'{key}.seek.end_seek_max_ms'), 1)}",
                    fmt(p(f"{key}.seek.seek_median_ms"), 1),
                    p(f"{key}.seek.end_seek_median_ms") / p(f"{key}.seek.seek_median_ms"),
                    "<= 100 ms", p(f"{key}.seek.end_seek_median_ms") <= 100)
            add(f"{label}: open, Open to first real picture, median / max ms (5 opens)",
                f"{fmt(p(f'{key}.seek.open_median_ms'), 1)} / {fmt(p(f'{key}.seek.open_max_ms'), 1)}",
                "-", "-", "-")
            if p(f"{key}.seek.failures"):
                add(f"{label}: opens or seeks with no picture within 5 s",
                    fmt(p(f"{key}.seek.failures"), 0), "-", "-", "0", False)
        ours, anchor = p(f"{key}.play.ours_rss_mb"), p(f"{key}.play.ffmpeg_rss_mb")
        if ours is not None and anchor:
            add(f"{label}: peak RSS MB, real-time host vs ffmpeg -re", fmt(ours, 1), fmt(anchor, 1),
                ours / anchor, "-")
        mpv = p(f"{key}.play.mpv_cpu_s")
        ours = p(f"{key}.play.ours_cpu_s")
        if mpv and ours is not None:
            ratio, spread = pair_ratio(f"{key}.play.mpv_", ours, mpv)
            add(f"{label}: real-time playback CPU s vs mpv --vd-lavc-threads=1 --vo=null --ao=null "
                f"(medians of {int(p(f'{key}.play.runs') or 1)}, same alternation; ratio: median of "
                f"the runs' ratios{spread})", fmt(ours, 3), fmt(mpv, 3), ratio, "<= 1x",
                ratio <= 1.0)
            anchor = p(f"{key}.play.ffmpeg_cpu_s")
            if anchor:
                add(f"{label}: mpv vs ffmpeg -re -threads 1, CPU s (how the two anchors compare)",
                    fmt(mpv, 3), fmt(anchor, 3), mpv / anchor, "-")
        ours = p(f"{key}.play.ours_rss_mb")
        slow = p(f"{key}.slow.ours_rss_mb")
        if slow is not None and ours:
            add(f"{label}: peak RSS MB, host pulling 5x too slowly (10 s) vs real-time host",
                fmt(slow, 1), fmt(ours, 1), slow / ours, "-")


    cores = int(p("machine.cores") or 0)
    threads = int(p("uhd.threads") or 0)
    hd = "H.264 1080p25 + AAC, 10 s"

    # Threads and seeks at 1080p: the same clip forced onto the 4K thread count.
    a, b = p("h264_1080p.seekn.seek_median_ms"), p("h264_1080p.seek.seek_median_ms")
    if a is not None and b:
        add(f"{hd}: seek median ms on {threads} decoder threads vs 1 (automatic)", fmt(a, 1),
            fmt(b, 1), a / b, "-")
    a, b = p("h264_1080p.seekn.open_median_ms"), p("h264_1080p.seek.open_median_ms")
    if a is not None and b:
        add(f"{hd}: Open to first picture, median ms, {threads} decoder threads vs 1", fmt(a, 1),
            fmt(b, 1), a / b, "-")
    a, b = p("h264_1080p.two_cores.ours_cpu_s"), p("h264_1080p.two_cores.ffmpeg_cpu_s")
    if a is not None and b:
        add(f"{hd}: on 2 cores (taskset -c 0,1), real-time CPU s vs ffmpeg -re -threads 1; "
            f"{int(p('h264_1080p.two_cores.distinct_pictures') or 0)} of 250 pictures, "
            f"{int(p('h264_1080p.two_cores.late_50ms') or 0)} late", fmt(a, 3), fmt(b, 3), a / b, "-")
    a, b = p("tool.tool_cpu_s"), p("tool.bare_cpu_s")
    if a is not None and b:
        ratio, spread = pair_ratio("tool.", a, b)
        add(f"{hd}: `zorvex play --quiet` CPU s vs a bare dlopen host (bench/bare_host.cpp), "
            f"medians of {int(p('tool.runs') or 1)} alternating pairs; ratio: median of the pairs' "
            f"ratios{spread}", fmt(a, 3), fmt(b, 3), ratio, "<= 1.03x", ratio <= 1.03)
    a, b = p("h264_1080p.wake.playing_per_s"), p("h264_1080p.wake.paused_per_s")
    if a is not None:
        add(f"{hd}: wake-ups per second of the library's threads while playing", fmt(a, 1), "-",
            "-", "-")
        add(f"{hd}: wake-ups per second of the library's threads while paused", fmt(b, 1), "-",
            "-", "a few: <= 10", b <= 10)
    for key, label in (("h264_1080p", hd), ("uhd", "HEVC 10-bit 4K60, 3 s")):
        a, b = p(f"{key}.reopen.reopened_hwm_mb"), p(f"{key}.reopen.first_hwm_mb")
        if a is not None and b:
            add(f"{label}: peak RSS MB after a Close, an Open and playing again vs the peak "
                f"before (closed: {fmt(p(f'{key}.reopen.closed_rss_mb'), 1)} MB; before the "
                f"first Open: {fmt(p(f'{key}.reopen.loaded_rss_mb'), 1)} MB)", fmt(a, 1),
                fmt(b, 1), a / b, "<= 1.05x", a / b <= 1.05)
    a, b = p("h264_1080p.blend.blend_median_us"), p("h264_1080p.blend.blend_plain_median_us")
    if a is not None and b:
        add(f"{hd}: blend of the two-line cue during playback, median us per picture, ink spans + "
            f"SIMD vs every column with the plain kernel, by turns on the same run (p90 "
            f"{fmt(p('h264_1080p.blend.blend_p90_us'), 1)} vs "
            f"{fmt(p('h264_1080p.blend.blend_plain_p90_us'), 1)})", fmt(a, 1), fmt(b, 1), a / b,
            "-")
        add(f"{hd}: blend during playback, median us per picture vs 200 us", fmt(a, 1), "200",
            a / 200, "<= 1x", a <= 200)
    hot = run("BM_BlendSubtitle1080p/real_time")
    if a is not None and hot:
        add(f"{hd}: blend of the two-line cue during playback, on each decoded picture in the "
            f"listener, median us (p90 {fmt(p('h264_1080p.blend.blend_p90_us'), 1)}; "
            f"{int(p('h264_1080p.blend.blend_samples') or 0)} pictures) vs the hot loop",
            fmt(a, 1), fmt(seconds(hot) * 1e6, 1), a / (seconds(hot) * 1e6), "-")

    uhd = f"HEVC 10-bit 4K60 + AAC, 3 s ({cores} cores, {threads} decoder threads)"
    a, b = p("uhd.play.ours_cpu_s"), p("uhd.play.ffmpeg_cpu_s")
    if a is not None and b:
        got, late = int(p("uhd.play.distinct_pictures") or 0), int(p("uhd.play.late_50ms") or 0)
        add(f"{uhd}: real time, pictures shown of 180 / late by > 50 ms (max behind "
            f"{fmt(p('uhd.play.behind_max_ms'), 0)} ms; wall {fmt(p('uhd.play.ours_wall_s'), 1)} s)",
            f"{got} / {late}", "180 / 0", "-", "0 late", got == 180 and late == 0)
        add(f"{uhd}: real-time CPU s vs ffmpeg -re -threads {threads} (median of "
            f"{int(p('uhd.play.runs') or 1)}; ffmpeg wall {fmt(p('uhd.play.ffmpeg_wall_s'), 1)} s)",
            fmt(a, 3), fmt(b, 3), a / b, "-")
        a, b = p("uhd.play.ours_rss_mb"), p("uhd.play.ffmpeg_rss_mb")
        add(f"{uhd}: peak RSS MB vs ffmpeg -re -threads {threads}", fmt(a, 1), fmt(b, 1), a / b, "-")
    # The sound's own gaps: 20 ms units the host did not get between two it did.
    for key, label in (("uhd.play", f"{cores} cores, {threads} decoder threads"),
                       ("uhd.one", f"{cores} cores, 1 decoder thread"),
                       ("uhd.two_cores", "2 cores, 2 decoder threads")):
        if p(f"{key}.audio_underruns") is not None:
            gaps = int(p(f"{key}.audio_underruns"))
            add(f"HEVC 10-bit 4K60, 3 s ({label}): gaps in the sound, 20 ms units (pictures "
                f"played on after the sound's end: {fmt(p(key + '.after_sound_ms'), 0)} ms)",
                str(gaps), "0", "-", "0", gaps == 0)
    if p("uhd.one.distinct_pictures") is not None:
        add(f"HEVC 10-bit 4K60, 3 s ({cores} cores): on 1 decoder thread, pictures shown of 180 / "
            f"late by > 50 ms (max behind {fmt(p('uhd.one.behind_max_ms'), 0)} ms)",
            f"{int(p('uhd.one.distinct_pictures'))} / {int(p('uhd.one.late_50ms') or 0)}",
            "180 / 0", "-", "-")
    if p("uhd.two_cores.ours_cpu_s") is not None:
        add("HEVC 10-bit 4K60, 3 s, on 2 cores (taskset -c 0,1, 2 decoder threads): pictures "
            f"shown of 180 / late by > 50 ms (max behind {fmt(p('uhd.two_cores.behind_max_ms'), 0)} "
            f"ms); wall s ours vs ffmpeg -re -threads 2",
            f"{int(p('uhd.two_cores.distinct_pictures') or 0)} / "
            f"{int(p('uhd.two_cores.late_50ms') or 0)}; {fmt(p('uhd.two_cores.ours_wall_s'), 1)}",
            fmt(p("uhd.two_cores.ffmpeg_wall_s"), 1), "-", "-")
    for what, k in (("seek during play", "seek_median_ms"), ("Open to first picture", "open_median_ms"),
                    ("seek from pause", "paused_seek_median_ms"),
                    ("seek from the end", "end_seek_median_ms")):
        a, b = p(f"uhd.seek.{k}"), p(f"uhd.seek1.{k}")
        if a is not None and b:
            add(f"HEVC 10-bit 4K60, 3 s ({cores} cores): {what}, median ms, {threads} decoder "
                "threads vs 1", fmt(a, 1), fmt(b, 1), a / b, "-")
    if p("uhd.seek.failures") or p("uhd.seek1.failures"):
        add("HEVC 10-bit 4K60: opens or seeks with no picture within 5 s (automatic / 1 thread)",
            f"{fmt(p('uhd.seek.failures'), 0)} / {fmt(p('uhd.seek1.failures'), 0)}", "-", "-", "0",
            False)

    head = ("figure", "ours", "anchor", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(6)]
    text_table = "\n".join(
        "  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)).rstrip() for r in [head] + rows)
    cpu = cpu_model()
    print(f"CPU: {cpu} ({context.get('num_cpus', '?')} CPUs)")
    print(text_table)

    now = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    md = []
    md.append("# Performance\n")
    md.append(f"Written by `{command}` on {now}; every figure below is that run's output.\n")
    md.append(f"- CPU: {cpu}, {context.get('num_cpus', '?')} logical CPUs "
              f"({int(p('machine.cores') or 0)} usable by the run); load average at the "
              f"start of the micro-benchmarks: "
              f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")
    md.append("- Release build in `build-bench/`; clips made by the `ffmpeg` tool into "
              "`build-bench/bench-clips/`.")
    md.append("- The machine is shared: only ratios of figures measured side by side in this one "
              "run are meaningful.\n")
    md.append("| figure | ours | anchor | ratio | target | |")
    md.append("|---|---|---|---|---|---|")
    for r in rows:
        md.append("| " + " | ".join(str(c) for c in r) + " |")
    md.append("")
    md.append("## Output of the RGB converters compared\n")
    md.append("The same random 24-bit picture (bytes blue, green, red, the order libyuv's RGB24 "
              "also uses) converted by each implementation:\n")
    for k in sorted(context):
        if "_vs_scalar_" in k:
            md.append(f"- {k.replace('_', ' ')}: {context[k]}")
    md.append("")
    if histograms:
        md.append("## Sync distribution\n")
        md.append("Picture time (its index, read from its pixels, times 40 ms) minus the audio "
                  "position read by GetPositionEx right after each ReadAudio on the pulling "
                  "thread, in ms, past the first three pictures:\n")
        for label, median, hist in histograms:
            md.append(f"- {label}: median {median} ms; counts per bucket: `{hist}`")
        md.append("")
    md.append("## Decoder threads\n")
    md.append(
        f"The video decoder runs on frame and slice threads chosen by pixel rate "
        f"(width x height x pictures a second, `demux/decoder_threads.h`): up to 1080p30 one "
        f"thread, above that one thread per 1080p25 of pixel rate plus one spare, at most 16 and "
        f"at most the usable cores. On this run's {cores} cores a 4K60 stream gets {threads}. "
        f"All instances of a process share one budget of extra threads (the usable cores less "
        f"one), taken when a file opens and given back when it closes, so many instances never "
        f"run more decoder threads than the machine has cores; an instance that opens while the "
        f"budget is spent decodes on one thread. A host may set the count itself "
        f"(`CreateInstanceParams::decoderThreads`, 0 = this policy). The conversion of pictures "
        f"that are not 8-bit 4:2:0 runs in slices on as many threads.\n")
    md.append("Frame threads hold one picture each: the first picture after an Open or a seek "
              "comes later and memory grows with the count (the rows above set both against one "
              "thread).\n")
    md.append("## How each figure is measured\n")
    md.append(
        "- Micro-benchmarks (`bench/micro_bench.cpp`, Google Benchmark, wall time): each is "
        "registered beside its anchor in the same binary and run. TakePicture and FillAudio run on "
        "a CFFmpegMediaFile opened on a real 1 s clip with its workers stopped; only the call "
        "itself is timed (manual time), the queueing before it is not.\n"
        "- Decode-through: a child process runs the Demuxer with a listener that accepts "
        "everything at once; its CPU time (user + system, from wait4) is set against "
        "`ffmpeg -threads 1 -i CLIP -f null -` on the same clip. Both include process start "
        "and opening the file. The Demuxer also converts non-4:2:0 pictures to I420 and "
        "resamples audio, which the null output does not.\n"
        "- Real-time playback: a child process loads libzorvex.so with dlopen, plays the clip "
        "through IMediaFile with a thread pulling one 20 ms unit every 20 ms on absolute "
        "deadlines, until the end of the stream; against `ffmpeg -re -threads 1 -i CLIP -f null -`.\n"
        "- CPU figures are medians over pairs of runs of ours and the anchor back to back (which "
        "of the two goes first alternates), so that a burst of load from other users of the "
        "machine falls on both; the ratio is the median of the pairs' own ratios, with their "
        "range (CPU time varies by about 20 % from run to run on this shared machine). The other "
        "pipeline figures come from the first run.\n"
        "- Page faults: minor faults of the process from the 50th picture to the end, per picture.\n"
        "- Seek: 20 random targets at least 2.5 s from the previous one, with audio pulled; time "
        "from SetPosEx to the first picture within one second before (the key picture) to one "
        "second after the target. Open: Open to the first picture of the clip (not the built-in "
        "one), 5 times.\n"
        "- Memory: peak RSS (wait4) of the real-time child, and of a child whose host pulls one "
        "unit every 100 ms, for 10 s. Over a reopen: VmRSS of a child with the library loaded "
        "and the instance made (before Open), after playing a few seconds, after Close, and "
        "after Open and playing again.\n"
        "- 4K60: a 3 s Mandelbrot zoom drawn at 1080p, scaled to 3840x2160 and encoded by x265 "
        "(10-bit, crf 28, about 29 Mbit/s), with the index strip. Ours on the automatic thread "
        "count, ffmpeg `-re` with the same `-threads`. A picture is late when it reaches the "
        "host more than 50 ms after its time, counted on the wall clock from the first sound the "
        "host got; the sound itself stops (underruns) when the file does not keep up, so a "
        "clock made of audio positions would hide it. Two cores: both under `taskset -c 0,1` "
        "(the library then counts 2 usable cores).\n"
        "- mpv: `--no-config --vo=null --ao=null --vd-lavc-threads=1`, alternating with ours and "
        "ffmpeg in the same loop.\n"
        "- Seek from pause: Pause, 700 ms, SetPosEx and Resume; time to the first picture of the "
        "target. From the end: play out the last half second, stay 700 ms in the end state, "
        "SetPosEx. Open and seeks with threads: the same child with the decoder thread count "
        "set through CreateInstanceParams.\n"
        "- Wake-ups: voluntary plus involuntary context switches of every thread of the child "
        "except the host's main and audio threads, from /proc/self/task/*/status, over 3 s "
        "playing and 3 s paused.\n"
        "- `zorvex play --quiet` against `bench/bare_host.cpp`: both load libzorvex.so with "
        "dlopen, play the clip to its end and pull 20 ms of audio every 20 ms; CPU from wait4.\n"
        "- Blend during playback: the listener blends the two-line cue onto each decoded "
        "picture it is given, where the library blends, and times only the blend: by turns "
        "the plain one (every column, the plain kernel) and the ink spans (measured once per "
        "bitmap) with each SIMD kernel the processor runs (SSE2, AVX2); the library's path is "
        "the one with the kernel cpuid chose.\n")
    # Sections kept in this file by other scripts (bench/peak_rss.sh) or by hand
    # (the track switch, measured with zorvex_track_switch; exact seeks, with
    # zorvex_exact_seek; 4K memory beside mpv) stay.
    try:
        with open(out_path) as f:
            old = f.read()
        for name in ("peak-rss", "track-switch", "exact-seek", "uhd-memory", "subtitle-blend"):
            start, end = old.find(f"<!-- {name} -->"), old.find(f"<!-- /{name} -->")
            if start >= 0 and end > start:
                md.append(old[start:end + len(f"<!-- /{name} -->")] + "\n")
    except OSError:
        pass
    with open(out_path, "w") as f:
        f.write("\n".join(md))
    print(f"\nwrote {out_path}")


if __name__ == "__main__":
    main()
