// Drawing fuzzed UTF-16 text at a fuzzed width and font height, then turning
// the bitmap into an overlay rectangle. Input: 2 bytes width, 1 byte font
// height, then UTF-16 units (little-endian), at most 512.
#include <cstdint>
#include <cstring>
#include <vector>

#include "subtitles/presentation/subtitle_raster.h"

extern "C" {
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int maxWidth = (data[0] | (data[1] << 8)) % 2049;  // 0: no wrapping
  const int fontHeight = data[2] % 97;                     // 0: the default
  const size_t units = std::min<size_t>((size - 3) / 2, 512);
  std::vector<char16_t> text(units + 1, 0);
  if (units > 0) std::memcpy(text.data(), data + 3, units * 2);
  void* bits = nullptr;
  auto bitmap =
      zorvex::DrawSubtitleText(text.data(), static_cast<int>(units), &bits, maxWidth, fontHeight);
  if (bitmap == nullptr) return 0;
  if (bitmap->width() <= 0 || bitmap->height() <= 0) __builtin_trap();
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
