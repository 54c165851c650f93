// SPDX-License-Identifier: LGPL-2.1-or-later
// Subtitle cost per 1080p picture: the plain look's blend of a drawn cue
// against the styled look's libass draw and blend of the same two lines,
// still (libass returns its cached images) and mid-fade (drawn anew for
// every picture). Run side by side in one process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "subtitles/presentation/blend.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/styled_subtitles.h"
#include "subtitles/presentation/subtitle_raster.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace zorvex {
namespace {

constexpr int kW = 1920, kH = 1080;
const char16_t kCue[] = u"The quick brown fox jumps over\nthe lazy dog beside the river";

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kW) * kH * 3 / 2);
  std::mt19937 random(3);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

void BM_PlainSubtitle1080p(benchmark::State& state) {
  void* bits = nullptr;
  OverlayBitmap rect{};
  auto bitmap = DrawSubtitleText(kCue, static_cast<int>(std::size(kCue) - 1), &bits, kW, 81);
  if (bitmap == nullptr || !BitmapToOverlayBitmap(*bitmap, bits, &rect)) std::abort();
  rect.x = (kW - rect.w) / 2;
  rect.y = kH - 40 - rect.h;
  std::vector<uint8_t> picture = Picture();
  const PicturePlanes planes = I420FramePlanes(picture.data(), kW, kH);
  for (auto _ : state) {
    BlendOverlayBitmap(planes, &rect, kW, kH);
    benchmark::ClobberMemory();
  }
  av_freep(&rect.data[0]);
  av_freep(&rect.data[1]);
}
BENCHMARK(BM_PlainSubtitle1080p)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Arg 0: a still cue; 1: the same cue in a 10 s fade, a new alpha each picture.
void BM_StyledSubtitle1080p(benchmark::State& state) {
  const bool fading = state.range(0) == 1;
  const std::string script =
      std::string("[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n"
                  "[V4+ Styles]\n"
                  "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                  "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
                  "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
                  "MarginR, MarginV, Encoding\n"
                  "Style: Default,Noto Sans,81,&H00FFFFFF,&H0000FFFF,&H00000000,&H00000000,0,0,"
                  "0,0,100,100,0,0,1,2,0,2,0,0,40,1\n\n"
                  "[Events]\n"
                  "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                  "Text\n"
                  "Dialogue: 0,0:00:00.00,0:01:00.00,Default,,0,0,0,,") +
      (fading ? "{\\fad(10000,0)}" : "") +
      "The quick brown fox jumps over\\Nthe lazy dog beside the river\n";
  std::unique_ptr<StyledSubtitles> styled = StyledSubtitles::Create();
  if (styled == nullptr || !styled->LoadScript(script)) std::abort();
  std::vector<uint8_t> picture = Picture();
  const PicturePlanes planes = I420FramePlanes(picture.data(), kW, kH);
  int64_t ms = 1000;
  for (auto _ : state) {
    styled->Draw(planes, kW, kH, ms);
    ms += 40;  // one picture at 25 per second; the fade has 10 s to go
    if (ms > 9000) ms = 1000;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StyledSubtitle1080p)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zorvex

BENCHMARK_MAIN();
