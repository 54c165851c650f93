#include "subtitles/presentation/blend.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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
  int chromaWidth;         // chroma samples per row that exist: pictureWidth / 2
  const uint8_t* alphaOf;  // the alpha of each palette index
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

// One bitmap row alone on its chroma row: the first row at an odd y, or the
// last row when it starts a chroma row.
void BlendLoneRow(const uint8_t* src, const uint8_t* palette, const RowTarget& t,
                  const Geometry& g) {
  int c = 0;  // bitmap column; the picture column is g.dx + c
  if (g.dx & 1) {
    BlendLonePixel(palette, src[0], t, g.dx, g.chromaWidth);
    c = 1;
  }
  for (; c + 2 <= g.dw; c += 2) {
    const int px = g.dx + c;
    BlendTwoPixels(palette, src[c], src[c + 1], t.y0 + px, t.y0 + px + 1, t, px >> 1,
                   g.chromaWidth);
  }
  if (c < g.dw) BlendLonePixel(palette, src[c], t, g.dx + c, g.chromaWidth);
}

// Two bitmap rows sharing one chroma row.
void BlendRowPair(const uint8_t* top, const uint8_t* bottom, const uint8_t* palette,
                  const RowTarget& t, const Geometry& g) {
  int c = 0;
  if (g.dx & 1) {
    BlendTwoPixels(palette, top[0], bottom[0], t.y0 + g.dx, t.y1 + g.dx, t, g.dx >> 1,
                   g.chromaWidth);
    c = 1;
  }
  for (; c + 2 <= g.dw; c += 2) {
    // A fully transparent block blends to itself: most of a subtitle's
    // rectangle is, so this is where the time goes.
    if ((g.alphaOf[top[c]] | g.alphaOf[top[c + 1]] | g.alphaOf[bottom[c]] |
         g.alphaOf[bottom[c + 1]]) == 0) {
      continue;
    }
    const int px = g.dx + c;
    const PaletteEntry p00 = Lookup(palette, top[c]);
    const PaletteEntry p01 = Lookup(palette, top[c + 1]);
    const PaletteEntry p10 = Lookup(palette, bottom[c]);
    const PaletteEntry p11 = Lookup(palette, bottom[c + 1]);
    t.y0[px] = Blend<0>(p00.a, t.y0[px], p00.y);
    t.y0[px + 1] = Blend<0>(p01.a, t.y0[px + 1], p01.y);
    t.y1[px] = Blend<0>(p10.a, t.y1[px], p10.y);
    t.y1[px + 1] = Blend<0>(p11.a, t.y1[px + 1], p11.y);
    // A full block's chroma sample always exists: px + 1 < pictureWidth.
    const int cx = px >> 1;
    const uint32_t a = (p00.a + p01.a + p10.a + p11.a) >> 2;
    t.u[cx] = Blend<2>(a, t.u[cx], p00.u + p01.u + p10.u + p11.u);
    t.v[cx] = Blend<2>(a, t.v[cx], p00.v + p01.v + p10.v + p11.v);
  }
  if (c < g.dw) {
    const int px = g.dx + c;
    BlendTwoPixels(palette, top[c], bottom[c], t.y0 + px, t.y1 + px, t, px >> 1, g.chromaWidth);
  }
}

}  // namespace

void BlendOverlayBitmap(const PicturePlanes& picture, const OverlayBitmap* rect, int pictureWidth,
                        int pictureHeight) {
  if (rect == nullptr || pictureWidth <= 0 || pictureHeight <= 0) return;
  // Move the rectangle inside the picture; the source is never offset.
  const int dw = std::clamp(rect->w, 0, pictureWidth);
  const int dh = std::clamp(rect->h, 0, pictureHeight);
  if (dw == 0 || dh == 0) return;
  const int dx = std::clamp(rect->x, 0, pictureWidth - dw);
  const int dy = std::clamp(rect->y, 0, pictureHeight - dh);

  const uint8_t* palette = rect->data[1];
  uint8_t alphaOf[256];
  for (int i = 0; i < 256; ++i)
    alphaOf[i] = static_cast<uint8_t>(Lookup(palette, static_cast<uint8_t>(i)).a);
  const Geometry g{dx, dw, pictureWidth / 2, alphaOf};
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

  int row = dy;
  int remaining = dh;
  // An odd first row shares its chroma row with the uncovered row above.
  if (row & 1) {
    BlendLoneRow(src, palette, target(row, false), g);
    src += srcStride;
    ++row;
    --remaining;
  }
  for (; remaining >= 2; remaining -= 2, row += 2, src += 2 * srcStride) {
    BlendRowPair(src, src + srcStride, palette, target(row, true), g);
  }
  // A last row left over shares its chroma row with the uncovered row below.
  if (remaining == 1) BlendLoneRow(src, palette, target(row, false), g);
}

}  // namespace zorvex
