// SPDX-License-Identifier: LGPL-2.1-or-later
// 24-bit RGB to I420, used for the built-in placeholder pictures.
//
// Source: width x height pixels of 3 bytes each, in the order blue, green,
// red; rows top-down, each row starting at a multiple of
// Rgb24RowStride(width) bytes (rows padded to 4 bytes, as in a DIB).
// Destination: one I420 buffer of width x height x 3 / 2 bytes, the planes
// where LocateI420Planes puts them.
//
// Width and height are even; a height below 2 (or a width below 2) writes
// nothing. The three implementations give the same bytes for every even width.
// None of them allocates, and each reads every source byte once and never
// reads or writes outside the two pictures.
//
// ConvertRgb24ToI420 may be called from any thread; its one-time choice of an
// implementation is guarded by std::call_once.
#pragma once

#include <cstdint>

#if defined(__MMX__)
#define ZORVEX_HAVE_RGB_TO_I420_MMX 1
#endif
#if defined(__SSE2__)
#define ZORVEX_HAVE_RGB_TO_I420_SSE2 1
#endif

namespace zorvex {

// Weights (units of 1/2^table[12]) and offsets, full-range BT.601:
//   0..2  Y weights of R, G, B     9  Y offset
//   3..5  U weights of R, G, B    10  U offset
//   6..8  V weights of R, G, B    11  V offset
//                                 12  shift
inline constexpr int kRgbToYuvCoefficientCount = 13;
extern const int16_t RgbToYuvCoefficients[kRgbToYuvCoefficientCount];

// With n = (width & ~1) x (height & ~1): *y = base, *u = base + n,
// *v = base + 5 n / 4.
void LocateI420Planes(uint8_t* base, uint8_t** y, uint8_t** u, uint8_t** v, uint32_t width,
                      uint32_t height);

using LocatePlanesFunction = void (*)(uint8_t* base, uint8_t** y, uint8_t** u, uint8_t** v,
                                      uint32_t width, uint32_t height);
using Rgb24ToI420Function = void (*)(const uint8_t* src, uint8_t* dst, int32_t width,
                                     int32_t height, const int16_t* table,
                                     LocatePlanesFunction locate);

// Bytes from one source row to the next: ((width x 24 + 31) / 32) x 4.
constexpr int64_t Rgb24RowStride(int32_t width) {
  return (static_cast<int64_t>(width) * 24 + 31) / 32 * 4;
}

// The entry point: the first call picks an implementation by cpuid (SSE2,
// else MMX, else plain) and every call runs it with RgbToYuvCoefficients and
// LocateI420Planes.
void ConvertRgb24ToI420(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

// The implementation the entry point uses (chosen on the first call of either).
Rgb24ToI420Function SelectedRgb24ToI420();

// The choice rule alone, for given processor features.
Rgb24ToI420Function ChooseRgb24ToI420(bool hasMmx, bool hasSse2);

// The implementations, callable directly (tests force each one). The MMX and
// SSE2 ones exist only where the compiler targets those instruction sets, and
// run only on a processor that has them.
void ConvertRgb24ToI420Scalar(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                              const int16_t* table, LocatePlanesFunction locate);
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
void ConvertRgb24ToI420Mmx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                           const int16_t* table, LocatePlanesFunction locate);
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
void ConvertRgb24ToI420Sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                            const int16_t* table, LocatePlanesFunction locate);
#endif

namespace rgb_to_i420_detail {

// One 2 x 2 block as the plain implementation does it: the four Y samples
// and one U and one V sample. `upper` and `lower` point at the block's left
// pixel in the two source rows. Shared by the plain implementation and by the
// SIMD ones for the pixel pairs left over at the end of a row.
void ConvertBlock(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                  uint8_t* u, uint8_t* v, const int16_t* table);

// The walk every implementation shares: locates the planes, then calls
// row(upper, lower, yUpper, yLower, u, v) for each pair of source rows.
// Nothing is converted below a height or width of 2.
template <class RowPair>
void ForEachRowPair(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                    LocatePlanesFunction locate, RowPair row) {
  uint8_t* yPlane;
  uint8_t* uPlane;
  uint8_t* vPlane;
  locate(dst, &yPlane, &uPlane, &vPlane, static_cast<uint32_t>(width),
         static_cast<uint32_t>(height));
  if (height < 2 || width < 2) return;
  const int64_t stride = Rgb24RowStride(width);
  const int64_t chromaWidth = width / 2;
  for (int32_t j = 0; j < height / 2; ++j) {
    const uint8_t* upper = src + 2 * j * stride;
    uint8_t* yUpper = yPlane + 2 * j * static_cast<int64_t>(width);
    row(upper, upper + stride, yUpper, yUpper + width, uPlane + j * chromaWidth,
        vPlane + j * chromaWidth);
  }
}

// Converts the pixel pairs of a row pair from column x on, as the plain
// implementation does.
inline void ConvertRestOfRow(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper,
                             uint8_t* yLower, uint8_t* u, uint8_t* v, int64_t x, int32_t width,
                             const int16_t* table) {
  for (; x + 2 <= width; x += 2) {
    ConvertBlock(upper + 3 * x, lower + 3 * x, yUpper + x, yLower + x, u + x / 2, v + x / 2, table);
  }
}

}  // namespace rgb_to_i420_detail

}  // namespace zorvex
