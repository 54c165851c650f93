// The block kernel with SSE2: eight blocks (16 pixels of each row) at a time.
// The palette has to be looked up per pixel (SSE2 has no gather); the
// arithmetic is the plain kernel's, in 16-bit lanes:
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

// Sixteen luma samples at p blended with alphas a and values n.
inline void BlendLuma(uint8_t* p, __m128i a, __m128i n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lo = BlendLanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(o, zero),
                                _mm_unpacklo_epi8(n, zero));
  const __m128i hi = BlendLanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(o, zero),
                                _mm_unpackhi_epi8(n, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
}

// The sums of the even and odd bytes of two rows: eight 16-bit lanes, one per
// block.
inline __m128i BlockSum(__m128i top, __m128i bottom) {
  const __m128i even = _mm_set1_epi16(0x00FF);
  return _mm_add_epi16(_mm_add_epi16(_mm_and_si128(top, even), _mm_srli_epi16(top, 8)),
                       _mm_add_epi16(_mm_and_si128(bottom, even), _mm_srli_epi16(bottom, 8)));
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

struct Looked {
  alignas(16) uint8_t a[16];
  alignas(16) uint8_t y[16];
  alignas(16) uint8_t u[16];
  alignas(16) uint8_t v[16];
};

inline void LookUp(const uint8_t* src, const BlendPalette& palette, Looked* out) {
  for (int k = 0; k < 16; ++k) {
    const uint8_t i = src[k];
    out->a[k] = palette.a[i];
    out->y[k] = palette.y[i];
    out->u[k] = palette.u[i];
    out->v[k] = palette.v[i];
  }
}

inline __m128i Load(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void BlendBlocksSse2(const uint8_t* top, const uint8_t* bottom, const BlendPalette& palette,
                     uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int blocks) {
  int b = 0;
  for (; b + 8 <= blocks; b += 8) {
    const int c = 2 * b;
    Looked t, d;
    LookUp(top + c, palette, &t);
    LookUp(bottom + c, palette, &d);
    const __m128i at = Load(t.a), ad = Load(d.a);
    // Transparent blocks blend to themselves; a wholly transparent stretch is
    // left untouched.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(at, ad), _mm_setzero_si128())) == 0xFFFF) {
      continue;
    }
    BlendLuma(y0 + c, at, Load(t.y));
    BlendLuma(y1 + c, ad, Load(d.y));
    const __m128i alpha = _mm_srli_epi16(BlockSum(at, ad), 2);
    BlendChroma(u + b, alpha, BlockSum(Load(t.u), Load(d.u)));
    BlendChroma(v + b, alpha, BlockSum(Load(t.v), Load(d.v)));
  }
  if (b < blocks) {
    BlendBlocksScalar(top + 2 * b, bottom + 2 * b, palette, y0 + 2 * b, y1 + 2 * b, u + b, v + b,
                      blocks - b);
  }
}

}  // namespace zorvex

#endif
