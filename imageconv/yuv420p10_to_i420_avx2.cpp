// SPDX-License-Identifier: LGPL-2.1-or-later
// The AVX2 row: the SSE2 row's arithmetic on 32 samples at a time, compiled
// for AVX2 by function attribute (the rest of the library keeps its
// baseline) and run only where cpuid reports AVX2.
#include "imageconv/yuv420p10_to_i420.h"

#if defined(ZORVEX_HAVE_YUV10_AVX2)

#include <immintrin.h>

#include <cstdint>

namespace zorvex {
namespace {

ZORVEX_READS_DECODER_MEMORY __attribute__((target("avx2"))) inline __m256i
Sixteen(const uint16_t* src, __m256i dither) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i low = _mm256_and_si256(v, _mm256_set1_epi16(3));
  const __m256i t = _mm256_add_epi16(_mm256_srli_epi16(v, 2),
                                     _mm256_srli_epi16(_mm256_add_epi16(low, dither), 2));
  return _mm256_and_si256(_mm256_sub_epi16(t, _mm256_srli_epi16(t, 8)), _mm256_set1_epi16(0xFF));
}

}  // namespace

ZORVEX_READS_DECODER_MEMORY __attribute__((target("avx2"))) void Yuv10RowAvx2(const uint16_t* src, uint8_t* dst, int n,
                                                  bool oddRow) {
  // Up to the first 32-byte boundary of the destination goes plain.
  const int head = static_cast<int>((32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31);
  int x = head < n ? head : n;
  yuv10_detail::PlainColumns(src, dst, 0, x, oddRow);
  // Lane k holds column x + k: the dither pair is swapped from an odd x.
  const bool swap = (x & 1) != 0;
  const int even = oddRow ? 3 : 1;
  const int odd = oddRow ? 0 : 2;
  const __m256i dither =
      swap ? _mm256_set1_epi32(odd | even << 16) : _mm256_set1_epi32(even | odd << 16);
  for (; x + 32 <= n; x += 32) {
    // packus works within 128-bit halves: put the quarters back in order.
    const __m256i packed = _mm256_packus_epi16(Sixteen(src + x, dither),
                                               Sixteen(src + x + 16, dither));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  yuv10_detail::PlainColumns(src, dst, x, n, oddRow);
}

}  // namespace zorvex

#endif
