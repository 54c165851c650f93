// SPDX-License-Identifier: LGPL-2.1-or-later
// The block kernel with AVX2: sixteen blocks (32 pixels of each row) at a
// time, compiled for AVX2 by function attribute (the library keeps its
// baseline) and chosen only where cpuid reports it. The palette entries are
// looked up per pixel, eight to a register; the arithmetic is the SSE2
// kernel's in 16-bit lanes (see blend_sse2.cpp), so the bytes are the plain
// kernel's. Packing works within 128-bit halves: each pack is followed by
// the permute that puts the pixels back in order.
#include "subtitles/presentation/blend.h"

#if defined(ZORVEX_HAVE_BLEND_AVX2)

#include <immintrin.h>

#define ZORVEX_AVX2 __attribute__((target("avx2")))

namespace zorvex {

namespace {

ZORVEX_AVX2 inline __m256i InOrder(__m256i packed) {
  return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

ZORVEX_AVX2 inline __m256i DivideBy255(__m256i x) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(32897))), 7);
}

// (o (255 - a) + n a) / 255 for sixteen 16-bit lanes, n <= 255.
ZORVEX_AVX2 inline __m256i BlendLanes(__m256i a, __m256i o, __m256i n) {
  const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
  return DivideBy255(_mm256_add_epi16(_mm256_mullo_epi16(o, inverse), _mm256_mullo_epi16(n, a)));
}

// 32 luma samples at p blended with the alphas and values of two halves of
// sixteen pixels.
ZORVEX_AVX2 inline void BlendLuma(uint8_t* p, const __m256i a[2], const __m256i n[2]) {
  const __m256i lo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i hi =
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  const __m256i r = _mm256_packus_epi16(BlendLanes(a[0], lo, n[0]), BlendLanes(a[1], hi, n[1]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), InOrder(r));
}

// The sums over each 2 x 2 block of a component of two rows of 32 pixels:
// sixteen 16-bit lanes, one per block, in order.
ZORVEX_AVX2 inline __m256i BlockSum(const __m256i top[2], const __m256i bottom[2]) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i lo = _mm256_madd_epi16(_mm256_add_epi16(top[0], bottom[0]), one);
  const __m256i hi = _mm256_madd_epi16(_mm256_add_epi16(top[1], bottom[1]), one);
  return InOrder(_mm256_packs_epi32(lo, hi));
}

// Sixteen chroma samples at p blended with block alphas a (<= 255) and sums
// n (<= 1020).
ZORVEX_AVX2 inline void BlendChroma(uint8_t* p, __m256i a, __m256i n) {
  const __m256i o = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i low = _mm256_mullo_epi16(n, a);
  const __m256i high = _mm256_mulhi_epu16(n, a);
  const __m256i quarter = _mm256_or_si256(_mm256_srli_epi16(low, 2), _mm256_slli_epi16(high, 14));
  const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
  const __m256i r = DivideBy255(_mm256_add_epi16(_mm256_mullo_epi16(o, inverse), quarter));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
}

// The palette entries of 32 pixels, eight to a register.
struct Entries {
  __m256i e[4];
};

ZORVEX_AVX2 inline Entries Gather(const uint8_t* src, const uint32_t* entry) {
  // Eight loads a register rather than a gather instruction, which is slower
  // than them on several processors.
  Entries out;
  for (int k = 0; k < 4; ++k) {
    const uint8_t* s = src + 8 * k;
    out.e[k] = _mm256_setr_epi32(
        static_cast<int>(entry[s[0]]), static_cast<int>(entry[s[1]]),
        static_cast<int>(entry[s[2]]), static_cast<int>(entry[s[3]]),
        static_cast<int>(entry[s[4]]), static_cast<int>(entry[s[5]]),
        static_cast<int>(entry[s[6]]), static_cast<int>(entry[s[7]]));
  }
  return out;
}

// One component (at bit `shift`) of 32 pixels as two halves of sixteen
// 16-bit lanes, in order.
template <int kShift>
ZORVEX_AVX2 inline __m256i Byte(__m256i e) {
  return _mm256_and_si256(_mm256_srli_epi32(e, kShift), _mm256_set1_epi32(0xFF));
}

template <int kShift>
ZORVEX_AVX2 inline void Component(const Entries& x, __m256i out[2]) {
  out[0] = InOrder(_mm256_packs_epi32(Byte<kShift>(x.e[0]), Byte<kShift>(x.e[1])));
  out[1] = InOrder(_mm256_packs_epi32(Byte<kShift>(x.e[2]), Byte<kShift>(x.e[3])));
}

}  // namespace

ZORVEX_AVX2 void BlendBlocksAvx2(const uint8_t* top, const uint8_t* bottom,
                                 const BlendPalette& palette, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                 uint8_t* v, int blocks) {
  int b = 0;
  for (; b + 16 <= blocks; b += 16) {
    const int c = 2 * b;
    const Entries t = Gather(top + c, palette.entry);
    const Entries d = Gather(bottom + c, palette.entry);
    // Transparent blocks blend to themselves; a wholly transparent stretch is
    // left untouched.
    __m256i any = _mm256_or_si256(_mm256_or_si256(t.e[0], t.e[1]), _mm256_or_si256(t.e[2], t.e[3]));
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(d.e[0], d.e[1]),
                                               _mm256_or_si256(d.e[2], d.e[3])));
    if (_mm256_testz_si256(any, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))) continue;
    __m256i at[2], ad[2], n[2], m[2];
    Component<24>(t, at);
    Component<24>(d, ad);
    Component<16>(t, n);
    Component<16>(d, m);
    BlendLuma(y0 + c, at, n);
    BlendLuma(y1 + c, ad, m);
    const __m256i alpha = _mm256_srli_epi16(BlockSum(at, ad), 2);
    Component<8>(t, n);
    Component<8>(d, m);
    BlendChroma(u + b, alpha, BlockSum(n, m));
    Component<0>(t, n);
    Component<0>(d, m);
    BlendChroma(v + b, alpha, BlockSum(n, m));
  }
  // Fewer than sixteen blocks are left: the SSE2 kernel takes them on.
  if (b < blocks) {
    BlendBlocksSse2(top + 2 * b, bottom + 2 * b, palette, y0 + 2 * b, y1 + 2 * b, u + b, v + b,
                    blocks - b);
  }
}

}  // namespace zorvex

#endif
