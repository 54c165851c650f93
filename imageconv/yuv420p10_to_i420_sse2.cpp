// SPDX-License-Identifier: LGPL-2.1-or-later
// The SSE2 row: 16 samples at a time in 16-bit lanes. (v + d) >> 2 is taken
// as (v >> 2) + (((v & 3) + d) >> 2), which cannot overflow a lane whatever
// the sample; t - (t >> 8) is then masked to its low byte and packed, the
// plain code's truncation. Stores stream once the destination is aligned.
#include "imageconv/yuv420p10_to_i420.h"

#if defined(ZORVEX_HAVE_YUV10_SSE2)

#include <emmintrin.h>

#include <cstdint>

namespace zorvex {
namespace {

ZORVEX_READS_DECODER_MEMORY inline __m128i Eight(const uint16_t* src, __m128i dither) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i low = _mm_and_si128(v, _mm_set1_epi16(3));
  const __m128i t =
      _mm_add_epi16(_mm_srli_epi16(v, 2), _mm_srli_epi16(_mm_add_epi16(low, dither), 2));
  return _mm_and_si128(_mm_sub_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0xFF));
}

}  // namespace

ZORVEX_READS_DECODER_MEMORY void Yuv10RowSse2(const uint16_t* src, uint8_t* dst, int n, bool oddRow) {
  // Up to the first 16-byte boundary of the destination goes plain.
  const int head = static_cast<int>((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15);
  int x = head < n ? head : n;
  yuv10_detail::PlainColumns(src, dst, 0, x, oddRow);
  // Lane k holds column x + k: the dither pair is swapped from an odd x.
  const bool swap = (x & 1) != 0;
  const int even = oddRow ? 3 : 1;
  const int odd = oddRow ? 0 : 2;
  const __m128i dither = swap ? _mm_set1_epi32(odd | even << 16) : _mm_set1_epi32(even | odd << 16);
  for (; x + 16 <= n; x += 16) {
    const __m128i r = _mm_packus_epi16(Eight(src + x, dither), Eight(src + x + 8, dither));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x), r);
  }
  yuv10_detail::PlainColumns(src, dst, x, n, oddRow);
}

}  // namespace zorvex

#endif
