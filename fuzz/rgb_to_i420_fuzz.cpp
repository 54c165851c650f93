// SPDX-License-Identifier: LGPL-2.1-or-later
// The three RGB-to-I420 implementations on fuzzed pixels and even sizes must
// give the same bytes. Input: width/2 and height/2 (1 byte each), then pixels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageconv/rgb_to_i420.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t w = 2 * (data[0] % 129), h = 2 * (data[1] % 65);
  const size_t srcSize = static_cast<size_t>(zorvex::Rgb24RowStride(w)) * h;
  std::vector<uint8_t> src(srcSize);
  for (size_t i = 0; i < srcSize; ++i) src[i] = size > 2 ? data[2 + i % (size - 2)] : 0;
  const size_t dstSize = static_cast<size_t>(w) * h * 3 / 2;
  using Fn = zorvex::Rgb24ToI420Function;
  std::vector<Fn> impls = {&zorvex::ConvertRgb24ToI420Scalar};
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
  impls.push_back(&zorvex::ConvertRgb24ToI420Mmx);
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
  impls.push_back(&zorvex::ConvertRgb24ToI420Sse2);
#endif
  std::vector<uint8_t> first;
  for (Fn f : impls) {
    // One spare byte each side, which no implementation may touch.
    std::vector<uint8_t> dst(dstSize + 2, 0xA5);
    f(src.data(), dst.data() + 1, w, h, zorvex::RgbToYuvCoefficients, zorvex::LocateI420Planes);
    if (dst.front() != 0xA5 || dst.back() != 0xA5) __builtin_trap();
    if (first.empty()) {
      first = dst;
    } else if (dst != first) {
      __builtin_trap();
    }
  }
  return 0;
}
