// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/rotate.h"

#include <cstring>

namespace zorvex::tool {

namespace {

// One plane of w x h, turned clockwise by degrees.
void RotatePlane(const uint8_t* src, int w, int h, int degrees, uint8_t* dst) {
  // For w = 2 and h = 3, row 0 of dst takes src[4], src[2], src[0]: the left column read upwards.
  if (degrees == 90) {  // dst is h wide: its row y is the source's column y, bottom up
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < h; ++x)
        dst[static_cast<size_t>(y) * h + x] = src[static_cast<size_t>(h - 1 - x) * w + y];
    }
  } else if (degrees == 180) {
    const size_t n = static_cast<size_t>(w) * h;
    // Reversing the whole plane turns rows and columns at once: (x, y) lands on (w - 1 - x, h - 1
    // - y).
    for (size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
  } else if (degrees == 270) {
    // Row y is a source column too, but from the right and top down: w = 2, h = 3 gives src[1],
    // src[3], src[5] first.
    for (int y = 0; y < w; ++y) {
      for (int x = 0; x < h; ++x)
        dst[static_cast<size_t>(y) * h + x] = src[static_cast<size_t>(x) * w + (w - 1 - y)];
    }
  } else {
    std::memcpy(dst, src, static_cast<size_t>(w) * h);
  }
}

}  // namespace

int RotationDegrees(int64_t code) {
  switch (code) {
    case 1:
      return 90;
    case 2:
      return 180;
    case 3:
      return 270;
    default:
      return 0;
  }
}

void RotateI420(const uint8_t* src, int width, int height, int64_t code, std::vector<uint8_t>* out,
                int* outWidth, int* outHeight) {
  const int degrees = RotationDegrees(code);
  const bool swap = degrees == 90 || degrees == 270;
  *outWidth = swap ? height : width;
  *outHeight = swap ? width : height;
  // Turning swaps the sides but keeps each plane's size, so the same offsets serve src and out.
  // 640 x 360 gives 230400 + 2 * 57600 bytes. src must not point into *out, which is resized and
  // then written while src is read.
  const size_t ySize = static_cast<size_t>(width) * height;
  const size_t cSize = ySize / 4;
  out->resize(ySize + 2 * cSize);
  RotatePlane(src, width, height, degrees, out->data());
  RotatePlane(src + ySize, width / 2, height / 2, degrees, out->data() + ySize);
  RotatePlane(src + ySize + cSize, width / 2, height / 2, degrees, out->data() + ySize + cSize);
}

}  // namespace zorvex::tool
