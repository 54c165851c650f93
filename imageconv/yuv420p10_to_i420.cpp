// SPDX-License-Identifier: LGPL-2.1-or-later
#include "imageconv/yuv420p10_to_i420.h"

#include <cstddef>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/cpu_features.h"

namespace zorvex {

ZORVEX_READS_DECODER_MEMORY void Yuv10RowScalar(const uint16_t* src, uint8_t* dst, int n, bool oddRow) {
  yuv10_detail::PlainColumns(src, dst, 0, n, oddRow);
}

Yuv10RowFunction ChooseYuv10Row(bool hasSse2, bool hasAvx2) {
#if defined(ZORVEX_HAVE_YUV10_AVX2)
  if (hasAvx2) return Yuv10RowAvx2;
#else
  (void)hasAvx2;
#endif
#if defined(ZORVEX_HAVE_YUV10_SSE2)
  if (hasSse2) return Yuv10RowSse2;
#else
  (void)hasSse2;
#endif
  return Yuv10RowScalar;
}

namespace {

// The process-wide choice: empty until the first call, written once under
// chosenOnce and only read after it.
std::once_flag chosenOnce;
Yuv10RowFunction chosen = nullptr;

}  // namespace

Yuv10RowFunction SelectedYuv10Row() {
  std::call_once(chosenOnce, [] { chosen = ChooseYuv10Row(CpuHasSse2(), CpuHasAvx2()); });
  return chosen;
}

void ConvertYuv420p10ToI420With(Yuv10RowFunction row, const uint8_t* const planes[3],
                                const int strides[3], int width, int height, uint8_t* dst) {
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? width : width / 2;
    const int h = p == 0 ? height : height / 2;
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = planes[p] + static_cast<ptrdiff_t>(y) * strides[p];
      row(reinterpret_cast<const uint16_t*>(s), dst, w, (y & 1) != 0);
      dst += w;
    }
  }
#if defined(__SSE2__)
  // Streaming stores are weakly ordered: all of them land before the
  // picture is handed to another thread.
  _mm_sfence();
#endif
}

void ConvertYuv420p10ToI420(const uint8_t* const planes[3], const int strides[3], int width,
                            int height, uint8_t* dst) {
  ConvertYuv420p10ToI420With(SelectedYuv10Row(), planes, strides, width, height, dst);
}

}  // namespace zorvex
