// SPDX-License-Identifier: LGPL-2.1-or-later
// The block kernel with SSE2: eight blocks (16 pixels of each row) at a time.
// The palette has to be looked up per pixel (SSE2 has no gather): one 32-bit
// entry per pixel, split into components in the registers. The arithmetic is
// the plain kernel's, in 16-bit lanes:
//   x / 255 for x <= 65025 is (x * 32897) >> 23, the high half of a 16-bit
//   multiply by 32897 shifted right by 7;
//   the chroma sum (4o(255 - A) + U A) / 1020 is (o(255 - A) + (U A >> 2)) / 255,
//   U A >> 2 assembled from the low and high halves of the 16-bit product.
#include "subtitles/presentation/blend.h"

#if defined(ZORVEX_HAVE_BLEND_SSE2)

#include <emmintrin.h>

namespace zorvex {

namespace {

inline __m128i DivideBy255(__m128i x) {
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<short>(32897))), 7);
}

// (o (255 - a) + n a) / 255 for eight 16-bit lanes, n <= 255.
inline __m128i BlendLanes(__m128i a, __m128i o, __m128i n) {
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), a);
  return DivideBy255(_mm_add_epi16(_mm_mullo_epi16(o, inverse), _mm_mullo_epi16(n, a)));
}

// Eight luma samples at p blended with alphas a and values n (16-bit lanes).
inline __m128i BlendLuma8(__m128i old, __m128i a, __m128i n) { return BlendLanes(a, old, n); }

// Sixteen luma samples at p blended with the alphas and values of two halves
// of eight pixels.
inline void BlendLuma(uint8_t* p, const __m128i a[2], const __m128i n[2]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lo = BlendLuma8(_mm_unpacklo_epi8(o, zero), a[0], n[0]);
  const __m128i hi = BlendLuma8(_mm_unpackhi_epi8(o, zero), a[1], n[1]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
}

// The sums over each 2 x 2 block of a component of two rows of 16 pixels:
// eight 16-bit lanes, one per block.
inline __m128i BlockSum(const __m128i top[2], const __m128i bottom[2]) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(top[0], one), _mm_madd_epi16(bottom[0], one));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(top[1], one), _mm_madd_epi16(bottom[1], one));
  return _mm_packs_epi32(lo, hi);
}

// Eight chroma samples at p blended with block alphas a (<= 255) and sums n
// (<= 1020).
inline void BlendChroma(uint8_t* p, __m128i a, __m128i n) {
  const __m128i o =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  const __m128i low = _mm_mullo_epi16(n, a);
  const __m128i high = _mm_mulhi_epu16(n, a);
  const __m128i quarter = _mm_or_si128(_mm_srli_epi16(low, 2), _mm_slli_epi16(high, 14));
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), a);
  const __m128i r = DivideBy255(_mm_add_epi16(_mm_mullo_epi16(o, inverse), quarter));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(r, r));
}

// The palette entries of 16 pixels, four to a register.
struct Entries {
  __m128i e[4];
};

inline Entries Gather(const uint8_t* src, const uint32_t* entry) {
  Entries out;
  for (int k = 0; k < 4; ++k) {
    const uint8_t* s = src + 4 * k;
    out.e[k] = _mm_set_epi32(static_cast<int>(entry[s[3]]), static_cast<int>(entry[s[2]]),
                             static_cast<int>(entry[s[1]]), static_cast<int>(entry[s[0]]));
  }
  return out;
}

// One component (at bit `shift`) of 16 pixels as two halves of eight 16-bit
// lanes.
template <int kShift>
inline void Component(const Entries& x, __m128i out[2]) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  auto c = [&](__m128i e) { return _mm_and_si128(_mm_srli_epi32(e, kShift), mask); };
  out[0] = _mm_packs_epi32(c(x.e[0]), c(x.e[1]));
  out[1] = _mm_packs_epi32(c(x.e[2]), c(x.e[3]));
}

}  // namespace

void BlendBlocksSse2(const uint8_t* top, const uint8_t* bottom, const BlendPalette& palette,
                     uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int blocks) {
  int b = 0;
  for (; b + 8 <= blocks; b += 8) {
    const int c = 2 * b;
    const Entries t = Gather(top + c, palette.entry);
    const Entries d = Gather(bottom + c, palette.entry);
    // Transparent blocks blend to themselves; a wholly transparent stretch is
    // left untouched.
    __m128i any = _mm_or_si128(_mm_or_si128(t.e[0], t.e[1]), _mm_or_si128(t.e[2], t.e[3]));
    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(d.e[0], d.e[1]), _mm_or_si128(d.e[2], d.e[3])));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(any, 24), _mm_setzero_si128())) ==
        0xFFFF) {
      continue;
    }
    __m128i at[2], ad[2], n[2], m[2];
    Component<24>(t, at);
    Component<24>(d, ad);
    Component<16>(t, n);
    Component<16>(d, m);
    BlendLuma(y0 + c, at, n);
    BlendLuma(y1 + c, ad, m);
    const __m128i alpha = _mm_srli_epi16(BlockSum(at, ad), 2);
    Component<8>(t, n);
    Component<8>(d, m);
    BlendChroma(u + b, alpha, BlockSum(n, m));
    Component<0>(t, n);
    Component<0>(d, m);
    BlendChroma(v + b, alpha, BlockSum(n, m));
  }
  if (b < blocks) {
    BlendBlocksScalar(top + 2 * b, bottom + 2 * b, palette, y0 + 2 * b, y1 + 2 * b, u + b, v + b,
                      blocks - b);
  }
}

}  // namespace zorvex

#endif
