// SPDX-License-Identifier: LGPL-2.1-or-later
// The plain implementation: the reference the SIMD ones must match byte for
// byte.
#include "imageconv/rgb_to_i420.h"

namespace zorvex {
namespace rgb_to_i420_detail {
namespace {

inline uint8_t Clamp255(int32_t value) {
  return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// ((w_a R + w_b G + w_c B + r) >> s) + offset, clamped; `w` points at the
// weight of red. >> of a negative sum rounds toward minus infinity.
inline uint8_t Weigh(const int16_t* w, int32_t offset, int32_t shift, int32_t round, int32_t r,
                     int32_t g, int32_t b) {
  return Clamp255(((w[0] * r + w[1] * g + w[2] * b + round) >> shift) + offset);
}

}  // namespace

void ConvertBlock(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                  uint8_t* u, uint8_t* v, const int16_t* table) {
  const int32_t shift = table[12];
  const int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
  // Source pixels are B, G, R.
  yUpper[0] = Weigh(table, table[9], shift, round, upper[2], upper[1], upper[0]);
  yUpper[1] = Weigh(table, table[9], shift, round, upper[5], upper[4], upper[3]);
  yLower[0] = Weigh(table, table[9], shift, round, lower[2], lower[1], lower[0]);
  yLower[1] = Weigh(table, table[9], shift, round, lower[5], lower[4], lower[3]);
  const int32_t b = (upper[0] + upper[3] + lower[0] + lower[3] + 2) >> 2;
  const int32_t g = (upper[1] + upper[4] + lower[1] + lower[4] + 2) >> 2;
  const int32_t r = (upper[2] + upper[5] + lower[2] + lower[5] + 2) >> 2;
  *u = Weigh(table + 3, table[10], shift, round, r, g, b);
  *v = Weigh(table + 6, table[11], shift, round, r, g, b);
}

}  // namespace rgb_to_i420_detail

void ConvertRgb24ToI420Scalar(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                              const int16_t* table, LocatePlanesFunction locate) {
  rgb_to_i420_detail::ForEachRowPair(src, dst, width, height, locate,
                                     [&](const uint8_t* upper, const uint8_t* lower,
                                         uint8_t* yUpper, uint8_t* yLower, uint8_t* u, uint8_t* v) {
                                       rgb_to_i420_detail::ConvertRestOfRow(
                                           upper, lower, yUpper, yLower, u, v, 0, width, table);
                                     });
}

}  // namespace zorvex
