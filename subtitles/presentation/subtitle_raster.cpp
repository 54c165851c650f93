// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/subtitle_raster.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/presentation/text_engine.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace zorvex {
namespace {

// Keeps width x height x 4 well inside int and size_t on every platform.
constexpr int64_t kMaxPixels = int64_t(1) << 26;

bool IsBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// A piece of text between line breaks and the rows its unwrapped width needs.
struct TextPiece {
  std::u16string units;
  // Capped in DrawSubtitleText so that rows times the line height still fits an int.
  int rows = 0;
};

// The first kMaxDrawnTextUnits units, without splitting a surrogate pair.
size_t DrawnLength(const char16_t* text, int length) {
  // A high surrogate left as the last unit kept would have lost its low half, so the cut moves
  // back by one and the text ends on a whole character.
  size_t n = size_t(length);
  if (n <= size_t(kMaxDrawnTextUnits)) return n;
  n = size_t(kMaxDrawnTextUnits);
  if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return n;
}

}  // namespace

std::unique_ptr<SubtitleBitmap> SubtitleBitmap::Create(int width, int height) {
  if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxPixels) return nullptr;
  // The trailing () zeroes the pixels, so whatever the drawing does not touch stays 0.
  std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(width) * height]());
  if (pixels == nullptr) return nullptr;
  return std::unique_ptr<SubtitleBitmap>(new (std::nothrow)
                                             SubtitleBitmap(width, height, std::move(pixels)));
}

// Measures the text unwrapped first. If that fits maxWidth, the whole text is drawn in one box of
// the measured size; otherwise it is split at its line breaks and each piece is wrapped at
// maxWidth and stacked below the one before. On success *bits points into the returned bitmap and
// is valid only as long as that bitmap.
std::unique_ptr<SubtitleBitmap> DrawSubtitleText(const char16_t* text, int length, void** bits,
                                                 int maxWidth, int fontHeight, int maxHeight) {
  if (text == nullptr || length <= 0 || maxWidth <= 0 || fontHeight < 0) return nullptr;
  const int lineHeight = fontHeight == 0 ? kDefaultSubtitleFontHeight : fontHeight;
  const std::u16string_view all(text, DrawnLength(text, length));
  const TextExtent measured = MeasureText(all, lineHeight);

  int64_t width = measured.width;
  int64_t height = measured.height;
  // Every piece is kept, however many there are: none is dropped or merged.
  std::vector<TextPiece> pieces;
  if (measured.width > maxWidth) {
    int64_t rows = 0;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      const bool last = i + 1 == all.size();
      // The last unit closes the final piece even when it is no break. For "ab\r\ncd" the pieces
      // are "ab", closed at the CR with the LF skipped, and "cd", closed at the d.
      if (!last && !IsBreak(all[i])) continue;
      TextPiece piece;
      piece.units = std::u16string(all.substr(start, (last ? all.size() : i) - start));
      // CR LF, LF CR, LF LF and CR CR are one break each.
      if (!last && IsBreak(all[i + 1])) ++i;
      start = i + 1;
      // The rows the wrap fills, not ceil(width / maxWidth): greedy wrapping
      // leaves each row's end unused and can need one more.
      piece.rows = int(std::min<int64_t>(CountDrawnRows(piece.units, lineHeight, maxWidth),
                                         std::numeric_limits<int>::max() / lineHeight));
      rows += piece.rows;
      pieces.push_back(std::move(piece));
    }
    width = maxWidth;
    height = int64_t(lineHeight) * rows;
  }
  // Rows cut from the top of a bitmap taller than the picture.
  int64_t cut = 0;
  // The bottom of the layout is what stays: with height 300 and maxHeight 200, cut is 100, the
  // first box starts at row -100 and the layout ends at row 200.
  if (maxHeight > 0 && height > maxHeight) {
    cut = height - maxHeight;
    height = maxHeight;
  }
  if (width <= 0 || height <= 0 || width * height > kMaxPixels) return nullptr;

  std::unique_ptr<SubtitleBitmap> bitmap = SubtitleBitmap::Create(int(width), int(height));
  if (bitmap == nullptr) return nullptr;
  const PixelBuffer target{bitmap->pixels(), bitmap->width(), bitmap->height()};
  // Box edges in the uncut layout, moved up by the cut (64 bits until then).
  auto row = [&](int64_t y) {
    // Clamping to half the int range keeps the difference of two edges within an int as well.
    return int(std::clamp<int64_t>(y - cut, std::numeric_limits<int>::min() / 2,
                                   std::numeric_limits<int>::max() / 2));
  };
  if (pieces.empty()) {
    DrawTextInBox(target, {0, row(0), measured.width, row(measured.height)}, all, lineHeight);
  } else {
    int64_t top = 0;
    for (const TextPiece& piece : pieces) {
      // height + cut is the uncut layout's bottom, so each box reaches down to the end of the
      // bitmap and only its top depends on the pieces before it.
      DrawTextInBox(target, {0, row(top), maxWidth, row(height + cut)}, piece.units, lineHeight);
      top += int64_t(lineHeight) * piece.rows;
    }
  }
  if (bits != nullptr) *bits = bitmap->pixels();
  return bitmap;
}

// Reduces the event text to plain text and leaves the drawing to DrawSubtitleText. Units between {
// and } are dropped, \N and \n become CR LF, and one line end closing the text is removed:
// "{\i1}Hi\Nyou" followed by CR LF is drawn as "Hi", CR LF, "you". An unclosed { drops all that
// follows it. Text with nothing left gives null, through the length check there.
std::unique_ptr<SubtitleBitmap> DrawAssSubtitleText(const char16_t* text, int length, void** bits,
                                                    int maxWidth, int fontHeight, int maxHeight) {
  if (text == nullptr || length <= 0) return nullptr;
  const size_t n = size_t(length);
  std::u16string cleaned;
  cleaned.reserve(n);
  bool outside = true;
  bool stoppedAtEnd = false;
  size_t i = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (c == u'{') outside = false;
    if (outside && c != u'}') {
      if (c == u'\\' && i + 1 < n && (text[i + 1] == u'N' || text[i + 1] == u'n')) {
        cleaned += u"\r\n";
        ++i;
        continue;
      }
      // Only a CR that ends the text, alone or before a final LF, stops the copy; one further in
      // is copied. The i + 2 == n test comes first, so text[i + 1] is read only when it exists.
      if (c == u'\r' && ((i + 2 == n && text[i + 1] == u'\n') || i + 1 == n)) {
        stoppedAtEnd = true;
        break;
      }
      cleaned += c;
    }
    if (c == u'}') outside = true;
  }
  // "word \r\n" draws as "word".
  if (stoppedAtEnd && i > 0 && text[i - 1] == u' ' && !cleaned.empty()) cleaned.pop_back();
  if (!cleaned.empty() && cleaned[0] == u'\u25A0') return nullptr;
  return DrawSubtitleText(cleaned.data(), int(cleaned.size()), bits, maxWidth, fontHeight,
                          maxHeight);
}

// Gives each distinct pixel value an index in order of first appearance, then converts the palette
// to YUV. The rectangle is written only after everything has succeeded, so a failure leaves it as
// it was; on success it takes over both buffers.
bool BitmapToOverlayBitmap(const SubtitleBitmap& bitmap, const void* bits, OverlayBitmap* rect) {
  if (bits == nullptr || rect == nullptr) return false;
  const int w = bitmap.width();
  const int h = bitmap.height();
  const auto* source = static_cast<const uint8_t*>(bits);
  auto* indices = static_cast<uint8_t*>(av_malloc(size_t(w) * size_t(h)));
  auto* palette = static_cast<uint32_t*>(av_mallocz(256 * sizeof(uint32_t)));
  if (indices == nullptr || palette == nullptr) {
    av_free(indices);
    av_free(palette);
    return false;
  }
  int colours = 0;
  for (int y = 0; y < h; ++y) {
    // The source rows are bottom-up and the index plane is top-down: with h = 3, output row 0
    // reads source row 2.
    const uint8_t* row = source + size_t(h - 1 - y) * size_t(bitmap.stride());
    uint8_t* out = indices + size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) {
      uint32_t value;
      std::memcpy(&value, row + size_t(x) * 4, 4);
      int k = 0;
      while (k < colours && palette[k] != value) ++k;
      if (k == colours) {
        // An index is one byte, so a 257th colour fails the whole conversion.
        if (colours == 256) {
          av_free(indices);
          av_free(palette);
          return false;
        }
        palette[colours++] = value;
      }
      out[x] = uint8_t(k);
    }
  }
  // Converted only now, because the search above compares palette entries with raw pixel values.
  for (int k = 0; k < colours; ++k) {
    uint32_t entry = palette[k] == kTextColour ? 0xFFFFFFFFu : palette[k];
    const int a = int(entry >> 24);
    const int r = int((entry >> 16) & 0xFF);
    const int g = int((entry >> 8) & 0xFF);
    const int b = int(entry & 0xFF);
    // Fixed point with 10 fraction bits; 16896 is 16.5 * 1024, the offset of 16 plus a half for
    // rounding. White gives (879 * 255 + 16896) >> 10 = 235 and black gives 16. For greys the U
    // and V weights cancel out, which leaves 128.
    const int yy = (263 * r + 516 * g + 100 * b + 16896) >> 10;
    const int u = ((450 * b - 152 * r - 298 * g + 511) >> 10) + 128;
    const int v = ((450 * r - 377 * g - 73 * b + 511) >> 10) + 128;
    palette[k] = (uint32_t(a) << 24) | (uint32_t(yy) << 16) | (uint32_t(u) << 8) | uint32_t(v);
  }
  rect->w = w;
  rect->h = h;
  rect->nb_colors = colours;
  rect->type = SUBTITLE_BITMAP;
  rect->linesize[0] = w;
  rect->data[0] = indices;
  rect->data[1] = reinterpret_cast<uint8_t*>(palette);
  return true;
}

}  // namespace zorvex
