// SPDX-License-Identifier: LGPL-2.1-or-later
#include "imageconv/rgb_to_i420.h"

#include <mutex>

#include "runtime/cpu_features.h"

namespace zorvex {

const int16_t RgbToYuvCoefficients[kRgbToYuvCoefficientCount] = {
    306,  601,  117,  // Y: R, G, B
    -173, -339, 512,  // U: R, G, B
    512,  -429, -83,  // V: R, G, B
    0,    128,  128,  // offsets of Y, U, V
    10,               // shift: the weights are in units of 1/1024
};

void LocateI420Planes(uint8_t* base, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t width,
                      uint32_t height) {
  const uint64_t n = static_cast<uint64_t>(width & ~1u) * (height & ~1u);
  *y = base;
  *u = base + n;
  *v = base + 5 * n / 4;
}

Rgb24ToI420Function ChooseRgb24ToI420(bool hasMmx, bool hasSse2) {
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
  if (hasSse2) return ConvertRgb24ToI420Sse2;
#else
  (void)hasSse2;
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
  if (hasMmx) return ConvertRgb24ToI420Mmx;
#else
  (void)hasMmx;
#endif
  return ConvertRgb24ToI420Scalar;
}

namespace {

// The process-wide choice: empty until the first call, written once under
// chosenOnce and only read after it.
std::once_flag chosenOnce;
Rgb24ToI420Function chosen = nullptr;

}  // namespace

Rgb24ToI420Function SelectedRgb24ToI420() {
  std::call_once(chosenOnce, [] { chosen = ChooseRgb24ToI420(CpuHasMmx(), CpuHasSse2()); });
  return chosen;
}

void ConvertRgb24ToI420(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  SelectedRgb24ToI420()(src, dst, width, height, RgbToYuvCoefficients, LocateI420Planes);
}

}  // namespace zorvex
