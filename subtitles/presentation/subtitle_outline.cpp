// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/subtitle_outline.h"

#include <algorithm>
#include <vector>

#include "subtitles/presentation/text_engine.h"

namespace zorvex {

std::unique_ptr<SubtitleBitmap> AddOutline(std::unique_ptr<SubtitleBitmap> text, int pixels,
                                           void** bits) {
  if (text == nullptr || pixels <= 0) return text;
  const int r = std::min(pixels, kMaxOutlinePixels);
  const int w = text->width();
  const int h = text->height();
  std::unique_ptr<SubtitleBitmap> out = SubtitleBitmap::Create(w + 2 * r, h + 2 * r);
  if (out == nullptr) return text;  // no memory for the ring: plain text
  const int ow = out->width();
  // The disc's half-width for each row offset.
  std::vector<int> span(static_cast<size_t>(r) + 1);
  for (int dy = 0; dy <= r; ++dy) {
    int dx = 0;
    while ((dx + 1) * (dx + 1) + dy * dy <= r * r) ++dx;
    span[static_cast<size_t>(dy)] = dx;
  }
  // Rows are bottom-up in both bitmaps; the margin is the same at both ends,
  // so source row y lands on output row y + r either way.
  const uint32_t* src = text->pixels();
  uint32_t* dst = out->pixels();
  auto isText = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && src[static_cast<size_t>(y) * w + x] == kTextColour;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!isText(x, y)) continue;
      // Only text at an edge can reach pixels that are not text.
      if (isText(x - 1, y) && isText(x + 1, y) && isText(x, y - 1) && isText(x, y + 1)) continue;
      for (int dy = -r; dy <= r; ++dy) {
        const int oy = y + r + dy;
        const int reach = span[static_cast<size_t>(dy < 0 ? -dy : dy)];
        uint32_t* row = dst + static_cast<size_t>(oy) * ow;
        for (int ox = x + r - reach; ox <= x + r + reach; ++ox) row[ox] = kOutlineColour;
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (src[static_cast<size_t>(y) * w + x] == kTextColour) {
        dst[static_cast<size_t>(y + r) * ow + x + r] = kTextColour;
      }
    }
  }
  if (bits != nullptr) *bits = out->pixels();
  return out;
}

}  // namespace zorvex
