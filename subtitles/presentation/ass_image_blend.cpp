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
  auto alphaAt = [&](int px, int py) -> uint32_t {
    const uint8_t coverage = image.bitmap[static_cast<ptrdiff_t>(py - image.dst_y) * image.stride +
                                          (px - image.dst_x)];
    return DivideBy255(coverage * opacity);
  };

  for (int py = y0; py < y1; ++py) {
    uint8_t* row = picture.y + static_cast<ptrdiff_t>(py) * picture.yStride;
    for (int px = x0; px < x1; ++px) {
      const uint32_t a = alphaAt(px, py);
      if (a != 0) row[px] = Blend<0>(a, row[px], c.y);
    }
  }

  // Chroma: each block the image touches, with the alpha of its covered
  // pixels summed (an uncovered pixel adds 0), as the palette blender does
  // for its lone pixels, pairs and full blocks.
  const int chromaWidth = pictureWidth / 2;
  const int chromaHeight = pictureHeight / 2;
  const int cx1 = std::min((x1 + 1) / 2, chromaWidth);
  const int cy1 = std::min((y1 + 1) / 2, chromaHeight);
  for (int cy = y0 / 2; cy < cy1; ++cy) {
    uint8_t* u = picture.u + static_cast<ptrdiff_t>(cy) * picture.uStride;
    uint8_t* v = picture.v + static_cast<ptrdiff_t>(cy) * picture.vStride;
    for (int cx = x0 / 2; cx < cx1; ++cx) {
      uint32_t sum = 0;
      for (int py = 2 * cy; py < 2 * cy + 2; ++py) {
        if (py < y0 || py >= y1) continue;
        for (int px = 2 * cx; px < 2 * cx + 2; ++px) {
          if (px >= x0 && px < x1) sum += alphaAt(px, py);
        }
      }
      const uint32_t a = sum >> 2;
      if (a == 0) continue;
      u[cx] = Blend<0>(a, u[cx], c.u);
      v[cx] = Blend<0>(a, v[cx], c.v);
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
