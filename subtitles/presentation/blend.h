// SPDX-License-Identifier: LGPL-2.1-or-later
// Blending one overlay bitmap into an I420 picture in place.
//
// The caller (the instance's ApplyOverlays, on the video clock's thread,
// holding the overlay queue's lock) keeps the rectangle and its buffers alive
// for the call. The function keeps no state, allocates nothing and uses
// integer arithmetic only.
#pragma once

#include <cstdint>

#include "subtitles/presentation/ink_extents.h"
#include "subtitles/presentation/overlay.h"

#if defined(__SSE2__)
#define ZORVEX_HAVE_BLEND_SSE2 1
#if defined(__x86_64__) || defined(__i386__)
// Compiled by function attribute, run only where cpuid reports AVX2.
#define ZORVEX_HAVE_BLEND_AVX2 1
#endif
#endif

namespace zorvex {

// The destination picture: three plane addresses with a row stride each. The
// planes hold pictureWidth x pictureHeight luma samples and
// (pictureWidth / 2) x (pictureHeight / 2) chroma samples (the shared I420
// layout); the blender writes nothing outside them, so for an odd picture
// size the chroma of its last column or row is left alone.
struct PicturePlanes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;  // Cb
  uint8_t* v = nullptr;  // Cr
  int yStride = 0;
  int uStride = 0;
  int vStride = 0;
};

// The planes of one contiguous I420 frame of width w and height h: Y at the
// frame, U at w * h, V at w * h * 5 / 4; strides w, w / 2, w / 2.
PicturePlanes I420FramePlanes(uint8_t* frame, int w, int h);

// Mixes `rect` (w >= 1, h >= 1; index plane data[0] with stride linesize[0],
// 256-entry palette data[1] of A<<24 | Y<<16 | U<<8 | V) into the picture.
// The rectangle is moved inside the picture (never cut on the left or top):
// its top-left bitmap pixel lands on (clamp(x, 0, W - dw), clamp(y, 0, H - dh))
// with dw = clamp(w, 0, W), dh = clamp(h, 0, H). Reads rect and its buffers
// and changes nothing in them.
void BlendOverlayBitmap(const PicturePlanes& picture, const OverlayBitmap* rect, int pictureWidth,
                        int pictureHeight);

// The same, passing over the columns of each row (pair) that `ink` (one span
// per bitmap row, from MeasureInk) shows transparent; a null or mismatched
// `ink` covers every column. The picture comes out byte for byte as from
// BlendOverlayBitmap.
void BlendOverlayBitmapInk(const PicturePlanes& picture, const OverlayBitmap* rect,
                           const InkExtents* ink, int pictureWidth, int pictureHeight);

// The palette as one table per component and as its entries
// (A<<24 | Y<<16 | U<<8 | V), indexed by bitmap value.
struct BlendPalette {
  uint32_t entry[256];
  uint8_t a[256];
  uint8_t y[256];
  uint8_t u[256];
  uint8_t v[256];
};

// Blends `blocks` full 2 x 2 blocks: bitmap rows `top` and `bottom` over
// luma rows y0, y1 (at the block's left pixel) and the blocks' chroma samples
// from u[0], v[0]. Reads and writes nothing beyond those samples.
using BlendBlocksFunction = void (*)(const uint8_t* top, const uint8_t* bottom,
                                     const BlendPalette& palette, uint8_t* y0, uint8_t* y1,
                                     uint8_t* u, uint8_t* v, int blocks);

// The block kernel the entry points use: the first call picks it by cpuid
// (AVX2, else SSE2, else plain), once, under std::call_once.
BlendBlocksFunction SelectedBlendBlocks();
// The choice rule alone, for given processor features.
BlendBlocksFunction ChooseBlendBlocks(bool hasSse2, bool hasAvx2 = false);

// The kernels, callable directly (tests force each one). The SSE2 one exists
// only where the compiler targets SSE2, the AVX2 one (which hands its last
// blocks to the SSE2 one) only beside it; each runs only where the processor
// has its instructions.
void BlendBlocksScalar(const uint8_t* top, const uint8_t* bottom, const BlendPalette& palette,
                       uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int blocks);
#if defined(ZORVEX_HAVE_BLEND_SSE2)
void BlendBlocksSse2(const uint8_t* top, const uint8_t* bottom, const BlendPalette& palette,
                     uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int blocks);
#endif
#if defined(ZORVEX_HAVE_BLEND_AVX2)
void BlendBlocksAvx2(const uint8_t* top, const uint8_t* bottom, const BlendPalette& palette,
                     uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int blocks);
#endif

// BlendOverlayBitmapInk with a given kernel.
void BlendOverlayBitmapWith(BlendBlocksFunction kernel, const PicturePlanes& picture,
                            const OverlayBitmap* rect, const InkExtents* ink, int pictureWidth,
                            int pictureHeight);

namespace blend_detail {

// x / 255 for 0 <= x <= 65025 (= 255 * 255), as a multiply and a shift.
constexpr uint32_t DivideBy255(uint32_t x) { return (x * 32897u) >> 23; }
// x / 510 for 0 <= x <= 130050 (= 510 * 255): halve, then divide by 255.
constexpr uint32_t DivideBy510(uint32_t x) { return DivideBy255(x >> 1); }
// x / 1020 for 0 <= x <= 260100 (= 1020 * 255): quarter, then divide by 255.
constexpr uint32_t DivideBy1020(uint32_t x) { return DivideBy255(x >> 2); }

// BLEND(alpha, old, new, s) = (old * 2^s * (255 - alpha) + new * alpha) / (255 * 2^s),
// truncating, for alpha and old in 0..255 and new in 0 .. 255 * 2^s; the
// result is in 0..255.
template <int kScale>
constexpr uint8_t Blend(uint32_t alpha, uint32_t oldValue, uint32_t newValue) {
  static_assert(kScale >= 0 && kScale <= 2);
  const uint32_t sum = (oldValue << kScale) * (255 - alpha) + newValue * alpha;
  if constexpr (kScale == 0) {
    return static_cast<uint8_t>(DivideBy255(sum));
  } else if constexpr (kScale == 1) {
    return static_cast<uint8_t>(DivideBy510(sum));
  } else {
    return static_cast<uint8_t>(DivideBy1020(sum));
  }
}

}  // namespace blend_detail

}  // namespace zorvex
