// SPDX-License-Identifier: LGPL-2.1-or-later
// Drawing fuzzed UTF-16 text at a fuzzed width and font height, then turning
// the bitmap into an overlay rectangle. Input: 2 bytes width, 1 byte font
// height (its top bit selects the long mode), then UTF-16 units
// (little-endian), at most 512.
// Long mode: 3 more bytes, after the font height, give a length up to 2^20
// units and 1 byte a picture height; the units are repeated to that length,
// measured whole and drawn (which cuts them), so the long-line paths (width
// sums, the text cut, the height cut) are reached.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "subtitles/presentation/subtitle_raster.h"
#include "subtitles/presentation/text_engine.h"

extern "C" {
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int maxWidth = (data[0] | (data[1] << 8)) % 2049;  // 0: no wrapping
  const int fontHeight = (data[2] & 0x7F) % 97;            // 0: the default
  const bool longMode = (data[2] & 0x80) != 0;
  size_t header = 3;
  size_t length = 0;
  int maxHeight = 0;
  if (longMode) {
    if (size < 7) return 0;
    length = (data[3] | (data[4] << 8) | (size_t(data[5]) << 16)) & ((size_t{1} << 20) - 1);
    maxHeight = data[6] * 4;  // 0: no cut
    header = 7;
  }
  const size_t units = std::min<size_t>((size - header) / 2, 512);
  std::vector<char16_t> text(units + 1, 0);
  if (units > 0) std::memcpy(text.data(), data + header, units * 2);
  if (longMode && units > 0) {
    std::vector<char16_t> repeated(length + 1, 0);
    for (size_t i = 0; i < length; ++i) repeated[i] = text[i % units];
    text.swap(repeated);
    const zorvex::TextExtent extent = zorvex::MeasureText(std::u16string_view(text.data(), length),
                                                          fontHeight == 0 ? 60 : fontHeight);
    if (extent.width < 0 || extent.height < 0) __builtin_trap();
  }
  const size_t drawn = longMode ? (units > 0 ? length : 0) : units;
  void* bits = nullptr;
  auto bitmap = zorvex::DrawSubtitleText(text.data(), static_cast<int>(drawn), &bits, maxWidth,
                                         fontHeight, maxHeight);
  if (bitmap == nullptr) return 0;
  if (bitmap->width() <= 0 || bitmap->height() <= 0) __builtin_trap();
  if (maxHeight > 0 && bitmap->height() > maxHeight) __builtin_trap();
  AVSubtitleRect rect{};
  if (zorvex::BitmapToOverlayBitmap(*bitmap, bits, &rect)) {
    if (rect.w != bitmap->width() || rect.h != bitmap->height() || rect.nb_colors > 256) {
      __builtin_trap();
    }
    // Every index must name a palette entry.
    for (int i = 0; i < rect.w * rect.h; ++i) {
      if (rect.data[0][i] >= rect.nb_colors) __builtin_trap();
    }
    av_freep(&rect.data[0]);
    av_freep(&rect.data[1]);
  }
  return 0;
}
