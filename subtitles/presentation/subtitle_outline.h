// SPDX-License-Identifier: LGPL-2.1-or-later
// A dark ring around drawn subtitle text, so white text stays legible on
// bright pictures. The ring is one more colour in the same bitmap, so it
// travels through the overlay palette and the blender like the text does.
#pragma once

#include <cstdint>
#include <memory>

#include "subtitles/presentation/subtitle_raster.h"

namespace zorvex {

// As drawn, before the palette conversion: opaque black (Y 16, U and V 128).
inline constexpr uint32_t kOutlineColour = 0xFF000000u;
// Wider rings are drawn this wide; they would only hide the picture.
inline constexpr int kMaxOutlinePixels = 16;

// The width (or height) to draw text in so that it and its ring fit maxWidth
// (0, no limit, stays 0).
inline int WidthInsideOutline(int maxWidth, int pixels) {
  if (pixels <= 0) return maxWidth;
  const int ring = pixels < kMaxOutlinePixels ? pixels : kMaxOutlinePixels;
  return maxWidth > 2 * ring + 1 ? maxWidth - 2 * ring : maxWidth;
}

// A copy of `text` grown by `pixels` on every side, with every transparent
// pixel within `pixels` (Euclidean) of a text pixel set to kOutlineColour.
// Text pixels keep their colour. pixels <= 0, or no memory for the larger
// bitmap, returns `text` itself (and leaves *bits alone).
std::unique_ptr<SubtitleBitmap> AddOutline(std::unique_ptr<SubtitleBitmap> text, int pixels,
                                           void** bits);

}  // namespace zorvex
