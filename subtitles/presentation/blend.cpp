// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/blend.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "runtime/cpu_features.h"

namespace zorvex {

using blend_detail::Blend;

PicturePlanes I420FramePlanes(uint8_t* frame, int w, int h) {
  const ptrdiff_t lumaSize = static_cast<ptrdiff_t>(w) * h;
  PicturePlanes planes;
  planes.y = frame;
  planes.u = frame + lumaSize;
  planes.v = frame + lumaSize * 5 / 4;
  planes.yStride = w;
  planes.uStride = w / 2;
  planes.vStride = w / 2;
  return planes;
}

namespace {

struct PaletteEntry {
  uint32_t a, y, u, v;
};

inline PaletteEntry Lookup(const uint8_t* palette, uint8_t index) {
  uint32_t entry;
  std::memcpy(&entry, palette + 4 * static_cast<size_t>(index), sizeof entry);
  return {entry >> 24, (entry >> 16) & 0xFF, (entry >> 8) & 0xFF, entry & 0xFF};
}

// One picture row (or row pair) being blended: its luma row(s) and the chroma
// row they share. `chroma` is false when that chroma row lies outside the
// chroma planes (the last row of an odd-height picture).
struct RowTarget {
  uint8_t* y0;
  uint8_t* y1;  // the lower row of a pair; unused for a lone row
  uint8_t* u;
  uint8_t* v;
  bool chroma;
};

struct Geometry {
  int dx;
  int dw;
  int chromaWidth;  // chroma samples per row that exist: pictureWidth / 2
};

// A pixel alone in its chroma block: Y at full alpha, chroma at a quarter.
inline void BlendLonePixel(const uint8_t* palette, uint8_t index, const RowTarget& t, int px,
                           int chromaWidth) {
  const PaletteEntry p = Lookup(palette, index);
  t.y0[px] = Blend<0>(p.a, t.y0[px], p.y);
  const int cx = px >> 1;
  if (t.chroma && cx < chromaWidth) {
    t.u[cx] = Blend<0>(p.a >> 2, t.u[cx], p.u);
    t.v[cx] = Blend<0>(p.a >> 2, t.v[cx], p.v);
  }
}

// Two pixels sharing a chroma block, one in each of y0, y1 (vertical) or
// both in y0 (horizontal).
inline void BlendTwoPixels(const uint8_t* palette, uint8_t first, uint8_t second, uint8_t* yFirst,
                           uint8_t* ySecond, const RowTarget& t, int cx, int chromaWidth) {
  const PaletteEntry p = Lookup(palette, first);
  const PaletteEntry q = Lookup(palette, second);
  *yFirst = Blend<0>(p.a, *yFirst, p.y);
  *ySecond = Blend<0>(q.a, *ySecond, q.y);
  if (t.chroma && cx < chromaWidth) {
    const uint32_t a = (p.a + q.a) >> 2;
    t.u[cx] = Blend<1>(a, t.u[cx], p.u + q.u);
    t.v[cx] = Blend<1>(a, t.v[cx], p.v + q.v);
  }
}

// The first column at or after `lo` where a pair (or block) starts: pairs sit
// at columns c with dx + c even. An odd dx leaves column 0 alone.
inline int PairStart(int lo, int dx) { return lo - ((dx + lo) & 1); }

// One bitmap row alone on its chroma row: the first row at an odd y, or the
// last row when it starts a chroma row. Columns [lo, hi) hold its ink.
void BlendLoneRow(const uint8_t* src, const uint8_t* palette, const RowTarget& t,
                  const Geometry& g, int lo, int hi) {
  int c = 0;  // bitmap column; the picture column is g.dx + c
  if ((g.dx & 1) && lo == 0) {
    BlendLonePixel(palette, src[0], t, g.dx, g.chromaWidth);
    c = 1;
  } else {
    c = std::max(PairStart(lo, g.dx), 0);
  }
  for (; c < hi && c + 2 <= g.dw; c += 2) {
    const int px = g.dx + c;
    BlendTwoPixels(palette, src[c], src[c + 1], t.y0 + px, t.y0 + px + 1, t, px >> 1,
                   g.chromaWidth);
  }
  if (c < hi && c < g.dw) BlendLonePixel(palette, src[c], t, g.dx + c, g.chromaWidth);
}

// Two bitmap rows sharing one chroma row; columns [lo, hi) hold the ink of
// both.
void BlendRowPair(const uint8_t* top, const uint8_t* bottom, const uint8_t* palette,
                  const BlendPalette& split, BlendBlocksFunction kernel, const RowTarget& t,
                  const Geometry& g, int lo, int hi) {
  int c = 0;
  if ((g.dx & 1) && lo == 0) {
    BlendTwoPixels(palette, top[0], bottom[0], t.y0 + g.dx, t.y1 + g.dx, t, g.dx >> 1,
                   g.chromaWidth);
    c = 1;
  } else {
    c = std::max(PairStart(lo, g.dx), 0);
  }
  // Full blocks start below min(hi, dw - 1).
  const int blocks = std::max(0, (std::min(hi, g.dw - 1) - c + 1) / 2);
  if (blocks > 0) {
    // A full block's chroma sample always exists: px + 1 < pictureWidth.
    const int px = g.dx + c;
    kernel(top + c, bottom + c, split, t.y0 + px, t.y1 + px, t.u + (px >> 1), t.v + (px >> 1),
           blocks);
    c += 2 * blocks;
  }
  if (c < hi && c < g.dw) {
    const int px = g.dx + c;
    BlendTwoPixels(palette, top[c], bottom[c], t.y0 + px, t.y1 + px, t, px >> 1, g.chromaWidth);
  }
}

// The process-wide kernel: empty until the first call, written once under
// chosenOnce and only read after it.
std::once_flag chosenOnce;
BlendBlocksFunction chosen = nullptr;

}  // namespace

void BlendBlocksScalar(const uint8_t* top, const uint8_t* bottom, const BlendPalette& palette,
                       uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int blocks) {
  const uint8_t* a = palette.a;
  for (int b = 0; b < blocks; ++b) {
    const int c = 2 * b;
    const uint8_t i00 = top[c], i01 = top[c + 1], i10 = bottom[c], i11 = bottom[c + 1];
    // A fully transparent block blends to itself.
    if ((a[i00] | a[i01] | a[i10] | a[i11]) == 0) continue;
    y0[c] = Blend<0>(a[i00], y0[c], palette.y[i00]);
    y0[c + 1] = Blend<0>(a[i01], y0[c + 1], palette.y[i01]);
    y1[c] = Blend<0>(a[i10], y1[c], palette.y[i10]);
    y1[c + 1] = Blend<0>(a[i11], y1[c + 1], palette.y[i11]);
    const uint32_t alpha = (uint32_t{a[i00]} + a[i01] + a[i10] + a[i11]) >> 2;
    u[b] = Blend<2>(alpha, u[b],
                    uint32_t{palette.u[i00]} + palette.u[i01] + palette.u[i10] + palette.u[i11]);
    v[b] = Blend<2>(alpha, v[b],
                    uint32_t{palette.v[i00]} + palette.v[i01] + palette.v[i10] + palette.v[i11]);
  }
}

BlendBlocksFunction ChooseBlendBlocks(bool hasSse2, bool hasAvx2) {
#if defined(ZORVEX_HAVE_BLEND_AVX2)
  if (hasSse2 && hasAvx2) return BlendBlocksAvx2;
#else
  (void)hasAvx2;
#endif
#if defined(ZORVEX_HAVE_BLEND_SSE2)
  if (hasSse2) return BlendBlocksSse2;
#else
  (void)hasSse2;
#endif
  return BlendBlocksScalar;
}

BlendBlocksFunction SelectedBlendBlocks() {
  std::call_once(chosenOnce, [] { chosen = ChooseBlendBlocks(CpuHasSse2(), CpuHasAvx2()); });
  return chosen;
}

void BlendOverlayBitmap(const PicturePlanes& picture, const OverlayBitmap* rect, int pictureWidth,
                        int pictureHeight) {
  BlendOverlayBitmapWith(SelectedBlendBlocks(), picture, rect, nullptr, pictureWidth,
                         pictureHeight);
}

void BlendOverlayBitmapInk(const PicturePlanes& picture, const OverlayBitmap* rect,
                           const InkExtents* ink, int pictureWidth, int pictureHeight) {
  BlendOverlayBitmapWith(SelectedBlendBlocks(), picture, rect, ink, pictureWidth, pictureHeight);
}

void BlendOverlayBitmapWith(BlendBlocksFunction kernel, const PicturePlanes& picture,
                            const OverlayBitmap* rect, const InkExtents* ink, int pictureWidth,
                            int pictureHeight) {
  if (rect == nullptr || pictureWidth <= 0 || pictureHeight <= 0) return;
  // Move the rectangle inside the picture; the source is never offset.
  const int dw = std::clamp(rect->w, 0, pictureWidth);
  const int dh = std::clamp(rect->h, 0, pictureHeight);
  if (dw == 0 || dh == 0) return;
  const int dx = std::clamp(rect->x, 0, pictureWidth - dw);
  const int dy = std::clamp(rect->y, 0, pictureHeight - dh);

  const uint8_t* palette = rect->data[1];
  BlendPalette split;
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry p = Lookup(palette, static_cast<uint8_t>(i));
    std::memcpy(&split.entry[i], palette + 4 * i, sizeof split.entry[i]);
    split.a[i] = static_cast<uint8_t>(p.a);
    split.y[i] = static_cast<uint8_t>(p.y);
    split.u[i] = static_cast<uint8_t>(p.u);
    split.v[i] = static_cast<uint8_t>(p.v);
  }
  const Geometry g{dx, dw, pictureWidth / 2};
  if (ink != nullptr && ink->size() != static_cast<size_t>(rect->h)) ink = nullptr;
  // The ink of bitmap row r (every column when unknown).
  auto span = [&](int r) { return ink != nullptr ? (*ink)[static_cast<size_t>(r)] : InkSpan{0, dw}; };
  const int chromaHeight = pictureHeight / 2;
  const ptrdiff_t srcStride = rect->linesize[0];
  const uint8_t* src = rect->data[0];

  // Every row is addressed from the start of its planes' rows, so a row
  // whose chroma ends in a lone pixel never shifts the chroma of the next.
  auto target = [&](int row, bool pair) {
    const int chromaRow = row >> 1;
    RowTarget t;
    t.y0 = picture.y + static_cast<ptrdiff_t>(row) * picture.yStride;
    t.y1 = pair ? t.y0 + picture.yStride : nullptr;
    t.u = picture.u + static_cast<ptrdiff_t>(chromaRow) * picture.uStride;
    t.v = picture.v + static_cast<ptrdiff_t>(chromaRow) * picture.vStride;
    t.chroma = chromaRow < chromaHeight;
    return t;
  };

  auto loneRow = [&](int r, int row) {
    const InkSpan s = span(r);
    const int hi = std::min(s.end, dw);
    if (s.begin < hi) BlendLoneRow(src, palette, target(row, false), g, s.begin, hi);
  };

  int r = 0;  // bitmap row
  int row = dy;
  int remaining = dh;
  // An odd first row shares its chroma row with the uncovered row above.
  if (row & 1) {
    loneRow(r, row);
    src += srcStride;
    ++r;
    ++row;
    --remaining;
  }
  for (; remaining >= 2; remaining -= 2, r += 2, row += 2, src += 2 * srcStride) {
    const InkSpan a = span(r), b = span(r + 1);
    // A row without ink has begin == end; it adds nothing to the pair's span.
    const bool aInk = a.begin < a.end, bInk = b.begin < b.end;
    if (!aInk && !bInk) continue;
    const int lo = !aInk ? b.begin : !bInk ? a.begin : std::min(a.begin, b.begin);
    const int hi = std::min(!aInk ? b.end : !bInk ? a.end : std::max(a.end, b.end), dw);
    if (lo >= hi) continue;
    BlendRowPair(src, src + srcStride, palette, split, kernel, target(row, true), g, lo, hi);
  }
  // A last row left over shares its chroma row with the uncovered row below.
  if (remaining == 1) loneRow(r, row);
}

}  // namespace zorvex
