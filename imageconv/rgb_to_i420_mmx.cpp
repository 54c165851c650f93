// SPDX-License-Identifier: LGPL-2.1-or-later
// The MMX implementation: 16 pixels of a row pair at a time, the same scheme
// as the SSE2 one on 64-bit registers (two pixels per register, one per
// 32-bit lane as B, G, R, 0). Pixel pairs left over at the end of a row go
// through the plain block code.
#include "imageconv/rgb_to_i420.h"

#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)

#include <mmintrin.h>

#include <cstring>

namespace zorvex {
namespace {

struct MmxConstants {
  __m64 yWeights, uWeights, vWeights;  // B, G, R, 0 weights
  __m64 yRound, uRound, vRound;        // r + (offset << s)
  __m64 shift;
  __m64 two;
  __m64 lane0, lane1;  // the three low bytes of each 32-bit lane
};

MmxConstants MakeConstants(const int16_t* t) {
  const int32_t s = t[12];
  const int32_t round = s > 0 ? 1 << (s - 1) : 0;
  MmxConstants c;
  c.yWeights = _mm_setr_pi16(t[2], t[1], t[0], 0);
  c.uWeights = _mm_setr_pi16(t[5], t[4], t[3], 0);
  c.vWeights = _mm_setr_pi16(t[8], t[7], t[6], 0);
  c.yRound = _mm_set1_pi32(round + t[9] * (1 << s));
  c.uRound = _mm_set1_pi32(round + t[10] * (1 << s));
  c.vRound = _mm_set1_pi32(round + t[11] * (1 << s));
  c.shift = _mm_cvtsi32_si64(s);
  c.two = _mm_set1_pi16(2);
  c.lane0 = _mm_setr_pi32(0x00FFFFFF, 0);
  c.lane1 = _mm_setr_pi32(0, 0x00FFFFFF);
  return c;
}

inline __m64 Load64(const uint8_t* p) {
  __m64 q;
  std::memcpy(&q, p, sizeof q);
  return q;
}

inline void Store64(uint8_t* p, __m64 q) { std::memcpy(p, &q, sizeof q); }

// The two 3-byte pixels in the low 6 bytes of v, one per 32-bit lane.
inline __m64 SpreadTwoPixels(__m64 v, const MmxConstants& c) {
  return _mm_or_si64(_mm_and_si64(v, c.lane0), _mm_and_si64(_mm_slli_si64(v, 8), c.lane1));
}

// [a0 a1], [b0 b1] -> [a0+a1, b0+b1].
inline __m64 AddPairs(__m64 a, __m64 b) {
  return _mm_add_pi32(_mm_unpacklo_pi32(a, b), _mm_unpackhi_pi32(a, b));
}

inline __m64 Finish(__m64 sum, __m64 round, __m64 shift) {
  return _mm_sra_pi32(_mm_add_pi32(sum, round), shift);
}

// 48 bytes (16 pixels) of one row as eight windows of two pixels, spread.
inline void LoadRow(const uint8_t* row, __m64 spread[8], const MmxConstants& c) {
  __m64 q[6];
  for (int k = 0; k < 6; ++k) q[k] = Load64(row + 8 * k);
  for (int half = 0; half < 2; ++half) {
    const __m64* a = q + 3 * half;
    __m64* w = spread + 4 * half;
    w[0] = SpreadTwoPixels(a[0], c);
    w[1] = SpreadTwoPixels(_mm_or_si64(_mm_srli_si64(a[0], 48), _mm_slli_si64(a[1], 16)), c);
    w[2] = SpreadTwoPixels(_mm_or_si64(_mm_srli_si64(a[1], 32), _mm_slli_si64(a[2], 32)), c);
    w[3] = SpreadTwoPixels(_mm_srli_si64(a[2], 16), c);
  }
}

inline void StoreLuma(const __m64 spread[8], uint8_t* y, const MmxConstants& c) {
  const __m64 zero = _mm_setzero_si64();
  __m64 sums[8];
  for (int k = 0; k < 8; ++k) {
    const __m64 lo = _mm_madd_pi16(_mm_unpacklo_pi8(spread[k], zero), c.yWeights);
    const __m64 hi = _mm_madd_pi16(_mm_unpackhi_pi8(spread[k], zero), c.yWeights);
    sums[k] = Finish(AddPairs(lo, hi), c.yRound, c.shift);
  }
  Store64(y, _mm_packs_pu16(_mm_packs_pi32(sums[0], sums[1]), _mm_packs_pi32(sums[2], sums[3])));
  Store64(y + 8,
          _mm_packs_pu16(_mm_packs_pi32(sums[4], sums[5]), _mm_packs_pi32(sums[6], sums[7])));
}

// 16 pixels of a row pair: 16 + 16 luma samples, 8 U and 8 V samples.
inline void ConvertSixteen(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper,
                           uint8_t* yLower, uint8_t* u, uint8_t* v, const MmxConstants& c) {
  __m64 top[8], bottom[8];
  LoadRow(upper, top, c);
  LoadRow(lower, bottom, c);
  StoreLuma(top, yUpper, c);
  StoreLuma(bottom, yLower, c);

  const __m64 zero = _mm_setzero_si64();
  __m64 uMadd[8], vMadd[8];
  for (int k = 0; k < 8; ++k) {
    // The window is one 2 x 2 block: sum its four pixels, then (sum + 2) >> 2.
    const __m64 lo =
        _mm_add_pi16(_mm_unpacklo_pi8(top[k], zero), _mm_unpacklo_pi8(bottom[k], zero));
    const __m64 hi =
        _mm_add_pi16(_mm_unpackhi_pi8(top[k], zero), _mm_unpackhi_pi8(bottom[k], zero));
    const __m64 mean = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(lo, hi), c.two), 2);
    uMadd[k] = _mm_madd_pi16(mean, c.uWeights);
    vMadd[k] = _mm_madd_pi16(mean, c.vWeights);
  }
  __m64 uSums[4], vSums[4];
  for (int k = 0; k < 4; ++k) {
    uSums[k] = Finish(AddPairs(uMadd[2 * k], uMadd[2 * k + 1]), c.uRound, c.shift);
    vSums[k] = Finish(AddPairs(vMadd[2 * k], vMadd[2 * k + 1]), c.vRound, c.shift);
  }
  Store64(u,
          _mm_packs_pu16(_mm_packs_pi32(uSums[0], uSums[1]), _mm_packs_pi32(uSums[2], uSums[3])));
  Store64(v,
          _mm_packs_pu16(_mm_packs_pi32(vSums[0], vSums[1]), _mm_packs_pi32(vSums[2], vSums[3])));
}

}  // namespace

void ConvertRgb24ToI420Mmx(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                           const int16_t* table, LocatePlanesFunction locate) {
  const MmxConstants c = MakeConstants(table);
  rgb_to_i420_detail::ForEachRowPair(src, dst, width, height, locate,
                                     [&](const uint8_t* upper, const uint8_t* lower,
                                         uint8_t* yUpper, uint8_t* yLower, uint8_t* u, uint8_t* v) {
                                       int64_t x = 0;
                                       for (; x + 16 <= width; x += 16) {
                                         ConvertSixteen(upper + 3 * x, lower + 3 * x, yUpper + x,
                                                        yLower + x, u + x / 2, v + x / 2, c);
                                       }
                                       // The plain block code may use x87 or SSE state: leave MMX
                                       // first.
                                       _mm_empty();
                                       rgb_to_i420_detail::ConvertRestOfRow(
                                           upper, lower, yUpper, yLower, u, v, x, width, table);
                                     });
  _mm_empty();
}

}  // namespace zorvex

#endif  // ZORVEX_HAVE_RGB_TO_I420_MMX
