// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/ass_image_blend.h"

#include <algorithm>
#include <cstddef>

namespace zorvex {

using blend_detail::Blend;
using blend_detail::DivideBy255;

YuvColour RgbToLimitedYuv(uint32_t r, uint32_t g, uint32_t b) {
  const int ri = static_cast<int>(r), gi = static_cast<int>(g), bi = static_cast<int>(b);
  const int y = (263 * ri + 516 * gi + 100 * bi + 16896) >> 10;
  const int u = ((450 * bi - 152 * ri - 298 * gi + 511) >> 10) + 128;
  const int v = ((450 * ri - 377 * gi - 73 * bi + 511) >> 10) + 128;
  return {static_cast<uint32_t>(y), static_cast<uint32_t>(u), static_cast<uint32_t>(v)};
}

namespace {

void BlendOne(const PicturePlanes& picture, const ASS_Image& image, int pictureWidth,
              int pictureHeight) {
  if (image.w <= 0 || image.h <= 0 || image.bitmap == nullptr) return;
  const int x0 = std::max(image.dst_x, 0);
  const int y0 = std::max(image.dst_y, 0);
  const int x1 = std::min(image.dst_x + image.w, pictureWidth);
  const int y1 = std::min(image.dst_y + image.h, pictureHeight);
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t opacity = 255 - (image.color & 0xFF);
  if (opacity == 0) return;
  const YuvColour c =
      RgbToLimitedYuv(image.color >> 24, (image.color >> 16) & 0xFF, (image.color >> 8) & 0xFF);
  // One chroma row at a time: its (one or two) luma rows are blended pixel
  // by pixel while each block's alpha is summed (an uncovered pixel adds 0),
  // then the block's chroma at a quarter of that sum, as the palette blender
  // does for its lone pixels, pairs and full blocks. Columns go in chunks so
  // the sums stay on the stack.
  constexpr int kChunk = 512;  // luma columns, even
  uint32_t sums[kChunk / 2 + 1];
  const int chromaWidth = pictureWidth / 2;
  const int chromaHeight = pictureHeight / 2;
  for (int pairTop = y0 & ~1; pairTop < y1; pairTop += 2) {
    const int cy = pairTop >> 1;
    const bool chroma = cy < chromaHeight;
    for (int chunk = x0 & ~1; chunk < x1; chunk += kChunk) {
      const int from = std::max(chunk, x0);
      const int to = std::min(chunk + kChunk, x1);
      const int blocks = ((to - 1) >> 1) - (chunk >> 1) + 1;
      std::fill(sums, sums + blocks, 0u);
      bool any = false;
      for (int py = std::max(pairTop, y0); py < std::min(pairTop + 2, y1); ++py) {
        uint8_t* row = picture.y + static_cast<ptrdiff_t>(py) * picture.yStride;
        const uint8_t* cover = image.bitmap + static_cast<ptrdiff_t>(py - image.dst_y) * image.stride;
        for (int px = from; px < to; ++px) {
          const uint32_t coverage = cover[px - image.dst_x];
          if (coverage == 0) continue;
          const uint32_t a = DivideBy255(coverage * opacity);
          if (a == 0) continue;
          row[px] = Blend<0>(a, row[px], c.y);
          sums[(px >> 1) - (chunk >> 1)] += a;
          any = true;
        }
      }
      if (!chroma || !any) continue;
      uint8_t* u = picture.u + static_cast<ptrdiff_t>(cy) * picture.uStride;
      uint8_t* v = picture.v + static_cast<ptrdiff_t>(cy) * picture.vStride;
      for (int b = 0; b < blocks; ++b) {
        const int cx = (chunk >> 1) + b;
        const uint32_t a = sums[b] >> 2;
        if (a == 0 || cx >= chromaWidth) continue;
        u[cx] = Blend<0>(a, u[cx], c.u);
        v[cx] = Blend<0>(a, v[cx], c.v);
      }
    }
  }
}

}  // namespace

void BlendAssImages(const PicturePlanes& picture, const ASS_Image* images, int pictureWidth,
                    int pictureHeight) {
  if (pictureWidth <= 0 || pictureHeight <= 0) return;
  for (const ASS_Image* image = images; image != nullptr; image = image->next) {
    BlendOne(picture, *image, pictureWidth, pictureHeight);
  }
}

}  // namespace zorvex
