// SPDX-License-Identifier: LGPL-2.1-or-later
// Blending libass's images (single-colour alpha masks) into an I420 picture
// in place, with the integer arithmetic of blend.h: luma per pixel, chroma
// once per 2x2 block at a quarter of the block's summed alpha.
#pragma once

#include <ass/ass.h>

#include "subtitles/presentation/blend.h"

namespace zorvex {

// Limited-range Y, U, V of an 8-bit RGB colour (the same integer conversion
// the plain look's palettes use).
struct YuvColour {
  uint32_t y, u, v;
};
YuvColour RgbToLimitedYuv(uint32_t r, uint32_t g, uint32_t b);

// Mixes every image of the list (null allowed) into the picture, clipped to
// pictureWidth x pictureHeight. An image's colour is RRGGBBAA with AA its
// transparency; a pixel's alpha is coverage * (255 - AA) / 255, truncated.
void BlendAssImages(const PicturePlanes& picture, const ASS_Image* images, int pictureWidth,
                    int pictureHeight);

}  // namespace zorvex
