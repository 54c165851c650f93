// SPDX-License-Identifier: LGPL-2.1-or-later
// The ring around drawn text, on a bitmap of fuzzed size, pixels and ring
// width, checked pixel by pixel against the plain definition: text stays
// text, every other pixel within the ring's radius of text is the ring
// colour, the rest is 0. Input: width, height (1 byte each), ring width
// (1 byte, signed), then the source pixels, one byte each, repeated as
// needed: odd is text, even is the cleared background.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "subtitles/presentation/subtitle_outline.h"
#include "subtitles/presentation/text_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int w = 1 + data[0] % 48, h = 1 + data[1] % 32;
  const int pixels = static_cast<int8_t>(data[2]) % 24;
  const uint8_t* rest = data + 3;
  const size_t restSize = size - 3;
  auto isTextAt = [&](size_t i) { return restSize > 0 && (rest[i % restSize] & 1) != 0; };

  std::unique_ptr<zorvex::SubtitleBitmap> text = zorvex::SubtitleBitmap::Create(w, h);
  if (text == nullptr) __builtin_trap();
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    text->pixels()[i] = isTextAt(i) ? zorvex::kTextColour : 0u;
  }
  const zorvex::SubtitleBitmap* original = text.get();
  void* bits = nullptr;
  std::unique_ptr<zorvex::SubtitleBitmap> out = zorvex::AddOutline(std::move(text), pixels, &bits);
  if (out == nullptr) __builtin_trap();
  if (pixels <= 0) {
    if (out.get() != original || bits != nullptr) __builtin_trap();  // unchanged, untouched
    return 0;
  }
  const int r = std::min(pixels, zorvex::kMaxOutlinePixels);
  if (out->width() != w + 2 * r || out->height() != h + 2 * r) __builtin_trap();
  if (bits != out->pixels()) __builtin_trap();
  auto sourceText = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && isTextAt(static_cast<size_t>(y) * w + x);
  };
  for (int oy = 0; oy < out->height(); ++oy) {
    for (int ox = 0; ox < out->width(); ++ox) {
      const int x = ox - r, y = oy - r;
      uint32_t expected = 0;
      if (sourceText(x, y)) {
        expected = zorvex::kTextColour;
      } else {
        for (int dy = -r; dy <= r && expected == 0; ++dy) {
          for (int dx = -r; dx <= r && expected == 0; ++dx) {
            if (dx * dx + dy * dy <= r * r && sourceText(x + dx, y + dy)) {
              expected = zorvex::kOutlineColour;
            }
          }
        }
      }
      if (out->pixels()[static_cast<size_t>(oy) * out->width() + ox] != expected) __builtin_trap();
    }
  }
  return 0;
}
