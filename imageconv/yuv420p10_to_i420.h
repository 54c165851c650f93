// SPDX-License-Identifier: LGPL-2.1-or-later
// 10-bit 4:2:0 (yuv420p10le, limited range) to I420 of the same size, byte
// for byte as FFmpeg's scaler converts this pair of formats: each sample v
// becomes t - (t >> 8), truncated to a byte, with t = (v + d) >> 2 and d from
// the 2 x 2 ordered dither {{1, 2}, {3, 0}} by the sample's row and column
// within its plane. The scaler does it in plain C on slice threads; here one
// thread does it with SIMD rows and streaming stores (the picture is read
// again only when its turn comes), which costs less CPU than the scaler's
// threads together.
//
// Source: three planes of 16-bit little-endian samples with byte strides.
// Destination: contiguous I420 of width x height (width and height even),
// Y then U then V, rows tight. Nothing is read or written outside them.
// Callable from any thread; the one-time choice of the row kernel is guarded
// by std::call_once.
#pragma once

#include <cstdint>

#include "runtime/decoder_memory.h"

#if defined(__SSE2__)
#define ZORVEX_HAVE_YUV10_SSE2 1
#endif
#if defined(__x86_64__) || defined(__i386__)
#define ZORVEX_HAVE_YUV10_AVX2 1
#endif

namespace zorvex {

// n samples of one row; oddRow selects the dither row.
using Yuv10RowFunction = void (*)(const uint16_t* src, uint8_t* dst, int n, bool oddRow);

void ConvertYuv420p10ToI420(const uint8_t* const planes[3], const int strides[3], int width,
                            int height, uint8_t* dst);
// The same with a given row kernel.
void ConvertYuv420p10ToI420With(Yuv10RowFunction row, const uint8_t* const planes[3],
                                const int strides[3], int width, int height, uint8_t* dst);

// The kernel the entry point uses: AVX2, else SSE2, else plain, by cpuid.
Yuv10RowFunction SelectedYuv10Row();
// The choice rule alone, for given processor features.
Yuv10RowFunction ChooseYuv10Row(bool hasSse2, bool hasAvx2);

// The kernels, callable directly (tests force each one). The SIMD ones run
// only on a processor that has the instructions; their stores may be
// streaming, which ConvertYuv420p10ToI420With fences once per picture.
void Yuv10RowScalar(const uint16_t* src, uint8_t* dst, int n, bool oddRow);
#if defined(ZORVEX_HAVE_YUV10_SSE2)
void Yuv10RowSse2(const uint16_t* src, uint8_t* dst, int n, bool oddRow);
#endif
#if defined(ZORVEX_HAVE_YUV10_AVX2)
void Yuv10RowAvx2(const uint16_t* src, uint8_t* dst, int n, bool oddRow);
#endif

namespace yuv10_detail {

// Columns [from, to) of a row as the plain kernel does them; the SIMD ones
// use it for the columns before and after their vectors.
ZORVEX_READS_DECODER_MEMORY inline void PlainColumns(const uint16_t* src, uint8_t* dst, int from, int to, bool oddRow) {
  const unsigned even = oddRow ? 3 : 1;
  const unsigned odd = oddRow ? 0 : 2;
  for (int x = from; x < to; ++x) {
    uint16_t v;
    __builtin_memcpy(&v, src + x, sizeof v);  // the pointer may be unaligned
    const unsigned t = (v + ((x & 1) ? odd : even)) >> 2;
    dst[x] = static_cast<uint8_t>(t - (t >> 8));
  }
}

}  // namespace yuv10_detail

}  // namespace zorvex
