// SPDX-License-Identifier: LGPL-2.1-or-later
// The SSE2 implementation: 32 pixels of a row pair at a time. Pixels are
// spread to one per 32-bit lane (B, G, R, 0), widened to 16 bits and weighed
// with 16-bit multiply-add into 32-bit sums; the rounding constant has the
// offset folded in (r + offset << s), and packing saturates to bytes, which
// is the plain implementation's clamp. Pixel pairs left over at the end of a
// row go through the plain block code.
#include "imageconv/rgb_to_i420.h"

#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)

#include <emmintrin.h>

namespace zorvex {
namespace {

struct Sse2Constants {
  __m128i yWeights, uWeights, vWeights;  // per pixel: B, G, R, 0 weights
  __m128i yRound, uRound, vRound;        // r + (offset << s)
  __m128i shift;
  __m128i two;
};

Sse2Constants MakeConstants(const int16_t* t) {
  const int32_t s = t[12];
  const int32_t round = s > 0 ? 1 << (s - 1) : 0;
  Sse2Constants c;
  c.yWeights = _mm_setr_epi16(t[2], t[1], t[0], 0, t[2], t[1], t[0], 0);
  c.uWeights = _mm_setr_epi16(t[5], t[4], t[3], 0, t[5], t[4], t[3], 0);
  c.vWeights = _mm_setr_epi16(t[8], t[7], t[6], 0, t[8], t[7], t[6], 0);
  c.yRound = _mm_set1_epi32(round + t[9] * (1 << s));
  c.uRound = _mm_set1_epi32(round + t[10] * (1 << s));
  c.vRound = _mm_set1_epi32(round + t[11] * (1 << s));
  c.shift = _mm_cvtsi32_si128(s);
  c.two = _mm_set1_epi16(2);
  return c;
}

// The four 3-byte pixels in the low 12 bytes of v, one per 32-bit lane.
inline __m128i SpreadFourPixels(__m128i v) {
  const __m128i lane0 = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
  const __m128i lane1 = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
  const __m128i lane2 = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0);
  const __m128i lane3 = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
  __m128i p = _mm_and_si128(v, lane0);
  p = _mm_or_si128(p, _mm_and_si128(_mm_slli_si128(v, 1), lane1));
  p = _mm_or_si128(p, _mm_and_si128(_mm_slli_si128(v, 2), lane2));
  p = _mm_or_si128(p, _mm_and_si128(_mm_slli_si128(v, 3), lane3));
  return p;
}

// [a0 a1 a2 a3], [b0 b1 b2 b3] -> [a0+a1, a2+a3, b0+b1, b2+b3].
inline __m128i AddPairs(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

inline __m128i Finish(__m128i sum, __m128i round, __m128i shift) {
  return _mm_sra_epi32(_mm_add_epi32(sum, round), shift);
}

// 96 bytes (32 pixels) of one row as eight windows of four pixels, spread.
inline void LoadRow(const uint8_t* row, __m128i spread[8]) {
  __m128i a[6];
  for (int k = 0; k < 6; ++k)
    a[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * k));
  for (int half = 0; half < 2; ++half) {
    const __m128i* q = a + 3 * half;
    __m128i* w = spread + 4 * half;
    w[0] = SpreadFourPixels(q[0]);
    w[1] = SpreadFourPixels(_mm_or_si128(_mm_srli_si128(q[0], 12), _mm_slli_si128(q[1], 4)));
    w[2] = SpreadFourPixels(_mm_or_si128(_mm_srli_si128(q[1], 8), _mm_slli_si128(q[2], 8)));
    w[3] = SpreadFourPixels(_mm_srli_si128(q[2], 4));
  }
}

// Luma of one row's 32 pixels.
inline void StoreLuma(const __m128i spread[8], uint8_t* y, const Sse2Constants& c) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sums[8];
  for (int k = 0; k < 8; ++k) {
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(spread[k], zero), c.yWeights);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(spread[k], zero), c.yWeights);
    sums[k] = Finish(AddPairs(lo, hi), c.yRound, c.shift);
  }
  const __m128i first =
      _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
  const __m128i second =
      _mm_packus_epi16(_mm_packs_epi32(sums[4], sums[5]), _mm_packs_epi32(sums[6], sums[7]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 16), second);
}

// 32 pixels of a row pair: 32 + 32 luma samples, 16 U and 16 V samples.
inline void ConvertThirtyTwo(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper,
                             uint8_t* yLower, uint8_t* u, uint8_t* v, const Sse2Constants& c) {
  __m128i top[8], bottom[8];
  LoadRow(upper, top);
  LoadRow(lower, bottom);
  StoreLuma(top, yUpper, c);
  StoreLuma(bottom, yLower, c);

  const __m128i zero = _mm_setzero_si128();
  __m128i uMadd[8], vMadd[8];
  for (int k = 0; k < 8; ++k) {
    // Words: pixels 0, 1 (lo) and 2, 3 (hi) of the window, upper plus lower.
    const __m128i lo =
        _mm_add_epi16(_mm_unpacklo_epi8(top[k], zero), _mm_unpacklo_epi8(bottom[k], zero));
    const __m128i hi =
        _mm_add_epi16(_mm_unpackhi_epi8(top[k], zero), _mm_unpackhi_epi8(bottom[k], zero));
    // Four-pixel sums of the window's two blocks, then (sum + 2) >> 2.
    const __m128i quad = _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(quad, c.two), 2);
    uMadd[k] = _mm_madd_epi16(mean, c.uWeights);
    vMadd[k] = _mm_madd_epi16(mean, c.vWeights);
  }
  __m128i uSums[4], vSums[4];
  for (int k = 0; k < 4; ++k) {
    uSums[k] = Finish(AddPairs(uMadd[2 * k], uMadd[2 * k + 1]), c.uRound, c.shift);
    vSums[k] = Finish(AddPairs(vMadd[2 * k], vMadd[2 * k + 1]), c.vRound, c.shift);
  }
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(u),
      _mm_packus_epi16(_mm_packs_epi32(uSums[0], uSums[1]), _mm_packs_epi32(uSums[2], uSums[3])));
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(v),
      _mm_packus_epi16(_mm_packs_epi32(vSums[0], vSums[1]), _mm_packs_epi32(vSums[2], vSums[3])));
}

}  // namespace

void ConvertRgb24ToI420Sse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                            const int16_t* table, LocatePlanesFunction locate) {
  const Sse2Constants c = MakeConstants(table);
  rgb_to_i420_detail::ForEachRowPair(src, dst, width, height, locate,
                                     [&](const uint8_t* upper, const uint8_t* lower,
                                         uint8_t* yUpper, uint8_t* yLower, uint8_t* u, uint8_t* v) {
                                       int64_t x = 0;
                                       for (; x + 32 <= width; x += 32) {
                                         ConvertThirtyTwo(upper + 3 * x, lower + 3 * x, yUpper + x,
                                                          yLower + x, u + x / 2, v + x / 2, c);
                                       }
                                       rgb_to_i420_detail::ConvertRestOfRow(
                                           upper, lower, yUpper, yLower, u, v, x, width, table);
                                     });
}

}  // namespace zorvex

#endif  // ZORVEX_HAVE_RGB_TO_I420_SSE2
