// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "runtime/cpu_features.h"
#include "subtitles/presentation/ink_extents.h"
#include "subtitles/presentation/overlay.h"
#include "tests/imageconv/page_guarded_buffer.h"

namespace zorvex {
namespace {

using blend_detail::Blend;
using blend_detail::DivideBy1020;
using blend_detail::DivideBy255;
using blend_detail::DivideBy510;
using test::PageGuardedBuffer;
using Placement = PageGuardedBuffer::Placement;

// Checks the blending of palette-indexed overlay bitmaps onto 4:2:0 pictures, from the arithmetic
// up to whole rectangles. The divisions are compared with plain division, then BlendOverlayBitmap
// with hand-worked cases and with ReferenceBlend, which states the result sample by sample.
// Planes, indices and palettes mostly sit in page-guarded buffers, so a stray access faults
// instead of passing unnoticed. Later tests hold each vector kernel to the scalar one and check
// the ink spans that bound each row's visible pixels. Palette entries are packed as alpha, y, u, v
// from the top byte down, and each value must fit in 8 bits.
constexpr uint32_t Entry(uint32_t a, uint32_t y, uint32_t u, uint32_t v) {
  return a << 24 | y << 16 | u << 8 | v;
}
constexpr uint32_t kOpaqueWhite = Entry(255, 235, 128, 128);

// BLEND with plain division.
uint8_t PlainBlend(uint32_t alpha, uint32_t oldValue, uint32_t newValue, int s) {
  // The new value is a sum over 2^s pixels, so the old one is scaled up to match and the divisor
  // grows with it. The result is rounded down: alpha 63, old 90, new 128 at s = 0 gives (90 * 192
  // + 128 * 63) / 255 = 25344 / 255 = 99.
  return static_cast<uint8_t>(((oldValue << s) * (255 - alpha) + newValue * alpha) / (255u << s));
}

// ---------------------------------------------------------------------------
// The divisions, over every input they can get.

TEST(BlendDivision, DivideBy255MatchesDivisionOnItsWholeRange) {
  // The two weights add up to 255 and both values are at most 255, so 255 * 255 is the largest
  // dividend at scale 0.
  for (uint32_t x = 0; x <= 255u * 255u; ++x) ASSERT_EQ(DivideBy255(x), x / 255) << x;
}

TEST(BlendDivision, DivideBy510MatchesDivisionOnItsWholeRange) {
  // At scale 1 the values reach 510 while the weights still add up to 255, which bounds the
  // dividend by 510 * 255.
  for (uint32_t x = 0; x <= 510u * 255u; ++x) ASSERT_EQ(DivideBy510(x), x / 510) << x;
}

TEST(BlendDivision, DivideBy1020MatchesDivisionOnItsWholeRange) {
  // Scale 2 sums four pixels, so values reach 1020 and the dividend 1020 * 255.
  for (uint32_t x = 0; x <= 1020u * 255u; ++x) ASSERT_EQ(DivideBy1020(x), x / 1020) << x;
}

// Every (alpha, old, new) of each scale: alpha and old 0..255, new 0..255 * 2^s.
template <int kScale>
void CheckBlendExhaustively() {
  // Mismatches are counted rather than asserted one by one, so a broken formula gives a few
  // examples and not millions of messages.
  uint64_t mismatches = 0;
  for (uint32_t alpha = 0; alpha <= 255; ++alpha) {
    for (uint32_t oldValue = 0; oldValue <= 255; ++oldValue) {
      for (uint32_t newValue = 0; newValue <= (255u << kScale); ++newValue) {
        const uint8_t expected = PlainBlend(alpha, oldValue, newValue, kScale);
        // The count goes up only on a mismatch, because && skips its right side otherwise. The
        // first five are printed and the rest only counted.
        if (Blend<kScale>(alpha, oldValue, newValue) != expected && mismatches++ < 5) {
          ADD_FAILURE() << "scale " << kScale << " alpha " << alpha << " old " << oldValue
                        << " new " << newValue;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(BlendDivision, BlendMatchesThePlainFormulaForEveryInputOfScale0) {
  CheckBlendExhaustively<0>();
}
TEST(BlendDivision, BlendMatchesThePlainFormulaForEveryInputOfScale1) {
  CheckBlendExhaustively<1>();
}
TEST(BlendDivision, BlendMatchesThePlainFormulaForEveryInputOfScale2) {
  CheckBlendExhaustively<2>();
}

TEST(BlendDivision, AlphaZeroKeepsAndOpaqueLumaTakesTheNewValue) {
  for (uint32_t o = 0; o <= 255; ++o) {
    for (uint32_t n = 0; n <= 255; ++n) {
      // With alpha 0 the dividend is old * 255, which divides back without a remainder. The wider
      // scales below keep the old value for the same reason.
      ASSERT_EQ(Blend<0>(0, o, n), o);
      ASSERT_EQ(Blend<0>(255, o, n), n);
      ASSERT_EQ(Blend<1>(0, o, 2 * n), o);
      ASSERT_EQ(Blend<2>(0, o, 4 * n), o);
    }
  }
}

// ---------------------------------------------------------------------------
// Pictures and bitmaps on guarded pages.

// A picture with each plane in its own buffer against a guard page, so any
// access outside a plane faults.
struct GuardedPicture {
  // Chroma planes are (w / 2) x (h / 2), rounded down, so the last column or row of an odd-sized
  // picture has luma but no chroma. A picture one pixel wide or high has empty chroma planes.
  GuardedPicture(int w, int h, Placement placement)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h, placement),
        u(static_cast<size_t>(w / 2) * (h / 2), placement),
        v(static_cast<size_t>(w / 2) * (h / 2), placement) {}

  PicturePlanes Planes() {
    PicturePlanes p;
    p.y = y.data();
    p.u = u.data();
    p.v = v.data();
    // Strides equal the plane widths, with no padding, so running past the end of the last row
    // leaves the plane at once.
    p.yStride = width;
    p.uStride = width / 2;
    p.vStride = width / 2;
    return p;
  }
  void Randomize(std::mt19937& rng) {
    for (PageGuardedBuffer* b : {&y, &u, &v})
      for (size_t i = 0; i < b->size(); ++i) (*b)[i] = static_cast<uint8_t>(rng());
  }
  void Fill(uint8_t luma, uint8_t cb, uint8_t cr) {
    y.Fill(luma);
    u.Fill(cb);
    v.Fill(cr);
  }
  uint8_t& Y(int x, int row) { return y[static_cast<size_t>(row) * width + x]; }
  // Takes chroma coordinates, which are half the luma ones: luma (5, 3) belongs to chroma (2, 1).
  uint8_t& U(int cx, int cy) { return u[static_cast<size_t>(cy) * (width / 2) + cx]; }
  uint8_t& V(int cx, int cy) { return v[static_cast<size_t>(cy) * (width / 2) + cx]; }

  int width, height;
  PageGuardedBuffer y, u, v;
};

// Plain copies of a picture's planes.
struct PlaneCopy {
  // Takes a snapshot, so later writes to the picture do not reach it. Tests take one before or
  // after a blend and compare.
  explicit PlaneCopy(const GuardedPicture& p)
      : width(p.width),
        y(p.y.data(), p.y.data() + p.y.size()),
        u(p.u.data(), p.u.data() + p.u.size()),
        v(p.v.data(), p.v.data() + p.v.size()) {}
  // Compares the samples only. The width is left out, so both sides should come from pictures of
  // the same size.
  bool operator==(const PlaneCopy& o) const { return y == o.y && u == o.u && v == o.v; }
  int width;
  std::vector<uint8_t> y, u, v;
};

// An overlay bitmap whose index plane and palette sit on guarded pages and
// are read-only while blended.
struct GuardedBitmap {
  // The index plane holds linesize * h bytes, padding included, and the palette 256 entries of 4
  // bytes. The record only points into these two buffers, so it must not outlive them or be handed
  // to code that would free its data.
  GuardedBitmap(int x, int y, int w, int h, int linesize, Placement placement)
      : indices(static_cast<size_t>(linesize) * h, placement), palette(1024, placement) {
    // Clears the fields that are not set below, so the record holds no stray pointers or sizes.
    std::memset(&rect, 0, sizeof rect);
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = 256;
    rect.type = SUBTITLE_BITMAP;
    rect.data[0] = indices.data();
    rect.data[1] = palette.data();
    rect.linesize[0] = linesize;
    // With the indices all 0, setting entry 0 alone is enough to give the whole bitmap one colour.
    indices.Fill(0);
    palette.Fill(0);
  }
  // Copies the bytes, so the palette needs no particular alignment, and the entry is stored in the
  // machine's own byte order. GetEntry reads it back the same way.
  void SetEntry(int index, uint32_t entry) { std::memcpy(palette.data() + 4 * index, &entry, 4); }
  uint32_t GetEntry(int index) const {
    uint32_t e;
    std::memcpy(&e, palette.data() + 4 * index, 4);
    return e;
  }
  uint8_t& Index(int col, int row) {
    // Rows are linesize bytes apart, which may be more than w. Stepping by w would drift into the
    // padding from the second row on.
    return indices[static_cast<size_t>(row) * rect.linesize[0] + col];
  }
  // While frozen, a write to the indices or the palette faults. Tests must unfreeze the bitmap
  // before they change it again.
  void Freeze(bool frozen) {
    indices.SetReadOnly(frozen);
    palette.SetReadOnly(frozen);
  }

  PageGuardedBuffer indices;
  PageGuardedBuffer palette;
  AVSubtitleRect rect;
};

// Blends with the bitmap's buffers read-only and checks the record itself
// is left as it was.
void BlendGuarded(GuardedPicture& picture, GuardedBitmap& bitmap) {
  // A rectangle that does not fit is drawn at another place, and this copy shows that the move is
  // not written back into the caller's record.
  const AVSubtitleRect before = bitmap.rect;
  bitmap.Freeze(true);
  BlendOverlayBitmap(picture.Planes(), &bitmap.rect, picture.width, picture.height);
  bitmap.Freeze(false);
  EXPECT_EQ(std::memcmp(&before, &bitmap.rect, sizeof before), 0) << "the record changed";
}

// The blend stated per sample rather than per row: every covered luma
// sample is blended with its pixel; every chroma sample of the chroma planes
// whose 2 x 2 block holds n = 1, 2 or 4 bitmap pixels is blended with the sum
// of their alphas >> 2 and the sums of their u and v at scale log2(n).
PlaneCopy ReferenceBlend(const GuardedPicture& picture, const GuardedBitmap& bitmap) {
  // Works on a copy, so the picture itself is still unblended when the code under test gets it.
  // Call this before the blend.
  PlaneCopy out(picture);
  const AVSubtitleRect& r = bitmap.rect;
  const int W = picture.width, H = picture.height;
  // Sizes are limited before positions, so W - dw and H - dh cannot be negative and the clamps on
  // the next line have valid bounds.
  const int dw = std::clamp(r.w, 0, W), dh = std::clamp(r.h, 0, H);
  // A rectangle over an edge is moved inside, not cut. With W = 32, x = -10 and w = 12 the limit
  // is 20 and dx becomes 0, so all 12 columns are still drawn.
  const int dx = std::clamp(r.x, 0, W - dw), dy = std::clamp(r.y, 0, H - dh);
  auto pixel = [&](int px, int py) {
    // Subtracting the moved origin means that a bitmap larger than the picture loses its last
    // columns and rows, not its first.
    return bitmap.GetEntry(r.data[0][static_cast<size_t>(py - dy) * r.linesize[0] + (px - dx)]);
  };
  for (int py = dy; py < dy + dh; ++py) {
    for (int px = dx; px < dx + dw; ++px) {
      const uint32_t e = pixel(px, py);
      uint8_t& sample = out.y[static_cast<size_t>(py) * W + px];
      sample = PlainBlend(e >> 24, sample, (e >> 16) & 255, 0);
    }
  }
  // Stops at H / 2 rounded down: an odd last luma row has no chroma row to blend.
  for (int cy = 0; cy < H / 2; ++cy) {
    for (int cx = 0; cx < W / 2; ++cx) {
      int n = 0;
      uint32_t a = 0, u = 0, v = 0;
      for (int py = 2 * cy; py <= 2 * cy + 1; ++py) {
        for (int px = 2 * cx; px <= 2 * cx + 1; ++px) {
          // Pixels of the block outside the moved rectangle add nothing to the sums or to n.
          if (px < dx || px >= dx + dw || py < dy || py >= dy + dh) continue;
          const uint32_t e = pixel(px, py);
          ++n;
          a += e >> 24;
          u += (e >> 8) & 255;
          v += e & 255;
        }
      }
      // A block without a bitmap pixel keeps its chroma untouched.
      if (n == 0) continue;
      // The overlap is one or two columns by one or two rows, so n is a product of those and
      // cannot be 3.
      EXPECT_NE(n, 3) << "a rectangle covers 1, 2 or 4 pixels of a block";
      // The scale follows the pixels summed, so that u and v, at most 255 * n, are divided by 255
      // * n.
      const int s = n == 1 ? 0 : n == 2 ? 1 : 2;
      const size_t at = static_cast<size_t>(cy) * (W / 2) + cx;
      // The alpha sum is divided by four whatever n is, so a partly covered block is tinted less.
      // Opaque pixels give 255 >> 2 = 63 for one, 510 >> 2 = 127 for two and 1020 >> 2 = 255 for
      // four.
      out.u[at] = PlainBlend(a >> 2, out.u[at], u, s);
      out.v[at] = PlainBlend(a >> 2, out.v[at], v, s);
    }
  }
  return out;
}

// Gives the rectangle as requested, before it is moved or limited, which is what is needed to
// repeat a failing case.
std::string Describe(const GuardedPicture& p, const AVSubtitleRect& r) {
  return "picture " + std::to_string(p.width) + "x" + std::to_string(p.height) + ", rect at (" +
         std::to_string(r.x) + "," + std::to_string(r.y) + ") " + std::to_string(r.w) + "x" +
         std::to_string(r.h) + " linesize " + std::to_string(r.linesize[0]);
}

// ---------------------------------------------------------------------------
// Edge cases.

TEST(BlendOverlayBitmap, TransparentPaletteLeavesThePictureBitForBit) {
  std::mt19937 rng(5300);
  // The positions mix even, odd, negative and overhanging ones, and the widths go past the
  // 32-pixel picture, so moved and limited rectangles are covered too.
  for (int x : {0, 1, 3, -4, 30}) {
    for (int y : {0, 1, 5, 29}) {
      for (int w : {1, 2, 7, 8, 40}) {
        GuardedPicture picture(32, 30, Placement::kAtPageEnd);
        picture.Randomize(rng);
        GuardedBitmap bitmap(x, y, w, 5, w, Placement::kAtPageEnd);
        for (int i = 0; i < 256; ++i) {
          // The colours are random on purpose: with alpha 0 none of them may reach the picture.
          bitmap.SetEntry(i, Entry(0, rng() & 255, rng() & 255, rng() & 255));
        }
        for (size_t i = 0; i < bitmap.indices.size(); ++i) bitmap.indices[i] = rng() & 255;
        const PlaneCopy before(picture);
        BlendGuarded(picture, bitmap);
        EXPECT_TRUE(PlaneCopy(picture) == before) << Describe(picture, bitmap.rect);
      }
    }
  }
}

TEST(BlendOverlayBitmap, OpaqueWhitePixelSetsLumaTo235) {
  // Even and odd x and y together put the pixel in each of the four corners of a chroma block.
  for (int x : {0, 1, 6, 7}) {
    for (int y : {0, 1, 4, 5}) {
      GuardedPicture picture(16, 8, Placement::kAtPageEnd);
      picture.Fill(16, 90, 170);
      GuardedBitmap bitmap(x, y, 1, 1, 1, Placement::kAtPageEnd);
      bitmap.SetEntry(0, kOpaqueWhite);
      BlendGuarded(picture, bitmap);
      EXPECT_EQ(picture.Y(x, y), 235) << x << "," << y;
      // Alone in its block: a quarter of the alpha (255 >> 2 = 63).
      EXPECT_EQ(picture.U(x / 2, y / 2), PlainBlend(63, 90, 128, 0));
      // Chroma moves only part of the way to 128: U goes from 90 to 99 and V from 170 to 40704 /
      // 255 = 159.
      EXPECT_EQ(picture.V(x / 2, y / 2), PlainBlend(63, 170, 128, 0));
    }
  }
}

TEST(BlendOverlayBitmap, OpaqueWhiteBlockSetsChromaTo128) {
  GuardedPicture picture(16, 8, Placement::kAtPageEnd);
  picture.Fill(16, 40, 220);
  // An even position with size 2 x 2 covers exactly one chroma block, the one at (2, 1).
  GuardedBitmap bitmap(4, 2, 2, 2, 2, Placement::kAtPageEnd);
  bitmap.SetEntry(0, kOpaqueWhite);
  BlendGuarded(picture, bitmap);
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) EXPECT_EQ(picture.Y(4 + dx, 2 + dy), 235);
  // The alphas add up to 1020, and 1020 >> 2 = 255, so nothing of the old chroma is left: 4 * 128
  // * 255 / 1020 = 128.
  EXPECT_EQ(picture.U(2, 1), 128);
  EXPECT_EQ(picture.V(2, 1), 128);
  EXPECT_EQ(picture.U(1, 1), 40);  // neighbours untouched
  EXPECT_EQ(picture.V(3, 1), 220);
}

// A bitmap whose column c is drawn with palette entry c: opaque, y = 10 + c.
GuardedBitmap& ColumnCoded(GuardedBitmap& bitmap) {
  // The luma left in the picture then names the bitmap column it came from. Keep the width at 246
  // or less: beyond that 10 + c no longer fits in 8 bits and would spill into the alpha.
  for (int c = 0; c < bitmap.rect.w; ++c) {
    bitmap.SetEntry(c, Entry(255, 10 + c, 128, 128));
    for (int r = 0; r < bitmap.rect.h; ++r) bitmap.Index(c, r) = static_cast<uint8_t>(c);
  }
  return bitmap;
}

TEST(BlendOverlayBitmap, NegativeXIsMovedToColumnZeroNotCut) {
  GuardedPicture picture(32, 8, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  // Cutting would leave only bitmap columns 10 and 11, with luma 20 and 21, at the left edge.
  // Moving shows all twelve, starting with luma 10.
  GuardedBitmap bitmap(-10, 2, 12, 2, 12, Placement::kAtPageEnd);
  BlendGuarded(picture, ColumnCoded(bitmap));
  for (int c = 0; c < 12; ++c) EXPECT_EQ(picture.Y(c, 2), 10 + c) << c;
  // The first column after the moved rectangle must still be background.
  EXPECT_EQ(picture.Y(12, 2), 0);
}

TEST(BlendOverlayBitmap, RectangleOverTheRightEdgeIsMovedLeft) {
  const int W = 160;
  GuardedPicture picture(W, 4, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  // Columns 110 to 209 are asked for in a picture of 160, so the rectangle moves to x = 60 and
  // ends at the right edge.
  GuardedBitmap bitmap(W - 50, 0, 100, 2, 100, Placement::kAtPageEnd);
  BlendGuarded(picture, ColumnCoded(bitmap));
  // Column 59, just left of the moved rectangle, shows that it was not moved too far.
  EXPECT_EQ(picture.Y(W - 101, 0), 0);
  for (int c = 0; c < 100; ++c) EXPECT_EQ(picture.Y(W - 100 + c, 0), 10 + c) << c;
}

TEST(BlendOverlayBitmap, RectangleWiderThanThePictureKeepsItsFirstColumns) {
  const int W = 20;
  GuardedPicture picture(W, 4, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  // Only 20 of the 30 columns fit, yet the rows stay 30 bytes apart in the bitmap.
  GuardedBitmap bitmap(-3, 1, 30, 2, 30, Placement::kAtPageEnd);
  BlendGuarded(picture, ColumnCoded(bitmap));
  for (int c = 0; c < W; ++c) EXPECT_EQ(picture.Y(c, 1), 10 + c) << c;
}

TEST(BlendOverlayBitmap, RectangleHigherThanThePictureKeepsItsFirstRows) {
  GuardedPicture picture(8, 6, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  GuardedBitmap bitmap(2, 3, 2, 9, 2, Placement::kAtPageEnd);
  // Each row has its own palette entry, so the luma tells which bitmap row landed where.
  for (int r = 0; r < 9; ++r) {
    bitmap.SetEntry(r, Entry(255, 50 + r, 128, 128));
    bitmap.Index(0, r) = bitmap.Index(1, r) = static_cast<uint8_t>(r);
  }
  BlendGuarded(picture, bitmap);
  // With 9 rows for a height of 6, the start moves from y = 3 to 0 and bitmap rows 6 to 8 are
  // dropped.
  for (int r = 0; r < 6; ++r) EXPECT_EQ(picture.Y(2, r), 50 + r) << r;
}

// Opaque pixels with u = 200, v = 60 over chroma 128: the chroma left in a
// block tells how many pixels blended it (4: 200; 2 in a pair: BLEND(127,
// 128, 400, 1); 1 alone: BLEND(63, 128, 200, 0)).
constexpr uint32_t kOpaqueColour = Entry(255, 200, 200, 60);
// The three constants come out as 200, 163 and 145. They differ from each other and from the
// background 128, so one chroma sample is enough to tell the cases apart.
const uint8_t kFourU = PlainBlend(255, 128, 800, 2);
const uint8_t kTwoU = PlainBlend(127, 128, 400, 1);
const uint8_t kOneU = PlainBlend(63, 128, 200, 0);

// Relies on the indices still being 0, as the constructor leaves them.
GuardedBitmap& Solid(GuardedBitmap& bitmap) {
  bitmap.SetEntry(0, kOpaqueColour);
  return bitmap;
}

TEST(BlendOverlayBitmap, OddYWithHeightOneIsOneLoneRow) {
  GuardedPicture picture(16, 8, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  // Row 3 is the lower half of chroma row 1, so each block gets a horizontal pair and the row
  // above stays as it was.
  GuardedBitmap bitmap(4, 3, 4, 1, 4, Placement::kAtPageEnd);
  BlendGuarded(picture, Solid(bitmap));
  for (int c = 4; c < 8; ++c) EXPECT_EQ(picture.Y(c, 3), 200);
  EXPECT_EQ(picture.Y(4, 2), 0);
  EXPECT_EQ(picture.Y(4, 4), 0);
  EXPECT_EQ(picture.U(2, 1), kTwoU);
  EXPECT_EQ(picture.U(3, 1), kTwoU);
  EXPECT_EQ(picture.U(2, 2), 128);
}

TEST(BlendOverlayBitmap, OddXWithWidthOneIsOneColumn) {
  GuardedPicture picture(16, 8, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  // y odd, h 4: a lone pixel, a vertical pair, a lone pixel.
  GuardedBitmap bitmap(5, 1, 1, 4, 1, Placement::kAtPageEnd);
  BlendGuarded(picture, Solid(bitmap));
  for (int r = 1; r < 5; ++r) EXPECT_EQ(picture.Y(5, r), 200);
  EXPECT_EQ(picture.Y(4, 2), 0);
  EXPECT_EQ(picture.Y(6, 2), 0);
  // Column 5 is the right half of chroma column 2. Rows 1, 2-3 and 4 fall into chroma rows 0, 1
  // and 2.
  EXPECT_EQ(picture.U(2, 0), kOneU);
  EXPECT_EQ(picture.U(2, 1), kTwoU);
  EXPECT_EQ(picture.U(2, 2), kOneU);
  EXPECT_EQ(picture.U(1, 1), 128);
  EXPECT_EQ(picture.U(3, 1), 128);
}

// An odd start leaves row 3 without its partner, and the even height then leaves row 8 over at the
// end, so both lone-row paths run in one blend.
TEST(BlendOverlayBitmap, OddYAndEvenHeightBlendFirstAndLastRowsAlone) {
  GuardedPicture picture(16, 12, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  GuardedBitmap bitmap(2, 3, 4, 6, 4, Placement::kAtPageEnd);  // rows 3..8
  BlendGuarded(picture, Solid(bitmap));
  EXPECT_EQ(picture.U(1, 1), kTwoU);   // row 3 alone
  EXPECT_EQ(picture.U(1, 2), kFourU);  // rows 4, 5
  EXPECT_EQ(picture.U(1, 3), kFourU);  // rows 6, 7
  EXPECT_EQ(picture.U(1, 4), kTwoU);   // row 8 alone
  EXPECT_EQ(picture.U(1, 5), 128);
}

TEST(BlendOverlayBitmap, OddYAndOddHeightBlendOnlyTheFirstRowAlone) {
  GuardedPicture picture(16, 12, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  GuardedBitmap bitmap(2, 3, 4, 5, 4, Placement::kAtPageEnd);  // rows 3..7
  BlendGuarded(picture, Solid(bitmap));
  EXPECT_EQ(picture.U(1, 1), kTwoU);
  EXPECT_EQ(picture.U(1, 2), kFourU);
  EXPECT_EQ(picture.U(1, 3), kFourU);
  // Rows 4 to 7 form whole pairs after the lone row 3, so nothing may reach the chroma row that
  // belongs to rows 8 and 9.
  EXPECT_EQ(picture.U(1, 4), 128);
}

TEST(BlendOverlayBitmap, ChromaAfterALoneFirstRowEndingInOnePixelLandsOnTheCoveredBlocks) {
  // x even with w odd, and x odd with w even: the lone first row ends in a
  // single pixel; the row pairs after it must still start at block x / 2.
  for (int x : {4, 5}) {
    // Both cases end at column 8: x = 4 covers columns 4 to 8 and x = 5 covers 5 to 8. Either way
    // the blocks touched are 2 to 4.
    const int w = x % 2 == 0 ? 5 : 4;
    GuardedPicture picture(16, 8, Placement::kAtPageEnd);
    picture.Fill(0, 128, 128);
    GuardedBitmap bitmap(x, 1, w, 3, w, Placement::kAtPageEnd);  // rows 1 alone, 2-3 pair
    BlendGuarded(picture, Solid(bitmap));
    const int firstBlock = x / 2, lastBlock = (x + w - 1) / 2;
    // A chroma position left one block off by the lone row would show up here or in the check on
    // the other side.
    EXPECT_EQ(picture.U(firstBlock - 1, 1), 128) << x;
    EXPECT_EQ(picture.U(lastBlock + 1, 1), 128) << x;
    for (int cx = firstBlock; cx <= lastBlock; ++cx) {
      // A block is full when both of its columns lie in the rectangle. For x = 4 those are blocks
      // 2 and 3, for x = 5 only block 3; the others hold a vertical pair.
      const bool fullBlock = cx * 2 >= x && cx * 2 + 1 < x + w;
      EXPECT_EQ(picture.U(cx, 1), fullBlock ? kFourU : kTwoU) << "x " << x << " block " << cx;
      EXPECT_EQ(picture.V(cx, 1),
                fullBlock ? PlainBlend(255, 128, 240, 2) : PlainBlend(127, 128, 120, 1));
    }
  }
}

TEST(BlendOverlayBitmap, OpaqueWhitePairInALoneLastRowKeepsChroma128) {
  GuardedPicture picture(16, 8, Placement::kAtPageEnd);
  picture.Fill(0, 128, 128);
  GuardedBitmap bitmap(6, 4, 2, 3, 2, Placement::kAtPageEnd);  // rows 4-5 pair, 6 alone
  bitmap.SetEntry(0, kOpaqueWhite);
  BlendGuarded(picture, bitmap);
  EXPECT_EQ(picture.Y(6, 6), 235);
  EXPECT_EQ(picture.Y(7, 6), 235);
  // The pair has alpha 127 and a u sum of 256, so (256 * 128 + 256 * 127) / 510 = 128 exactly.
  // Dividing at the wrong scale would shift a neutral colour.
  EXPECT_EQ(picture.U(3, 3), 128);
  EXPECT_EQ(picture.V(3, 3), 128);
}

TEST(BlendOverlayBitmap, FramePlanesFollowTheI420Layout) {
  std::vector<uint8_t> frame(64 * 48 * 3 / 2);
  // The luma takes 3072 bytes and each chroma plane 768, so U starts at byte 3072 and V at 3840 of
  // 4608.
  const PicturePlanes p = I420FramePlanes(frame.data(), 64, 48);
  EXPECT_EQ(p.y, frame.data());
  EXPECT_EQ(p.u, frame.data() + 64 * 48);
  EXPECT_EQ(p.v, frame.data() + 64 * 48 * 5 / 4);
  EXPECT_EQ(p.yStride, 64);
  EXPECT_EQ(p.uStride, 32);
  EXPECT_EQ(p.vStride, 32);
}

TEST(BlendOverlayBitmap, BottomRightCornerOfAContiguousFrameAtAPageEnd) {
  // The instance's layout: one frame buffer, V plane last. A bitmap pushed
  // into the bottom-right corner touches the frame's last byte.
  const int W = 36, H = 20;
  PageGuardedBuffer frame(static_cast<size_t>(W) * H * 3 / 2);
  frame.Fill(128);
  // The position (36, 20) lies wholly outside, so the bitmap moves to (31, 15). Its last two rows
  // and columns then fill the last chroma block.
  GuardedBitmap bitmap(W, H, 5, 5, 5, Placement::kAtPageEnd);
  Solid(bitmap);
  bitmap.Freeze(true);
  BlendOverlayBitmap(I420FramePlanes(frame.data(), W, H), &bitmap.rect, W, H);
  // Four opaque pixels with v = 60 sum to 240, and 240 * 255 / 1020 leaves 60 in the frame's last
  // byte.
  EXPECT_EQ(frame[frame.size() - 1], PlainBlend(255, 128, 240, 2));  // V of the last block
  EXPECT_EQ(frame[static_cast<size_t>(W) * H - 1], 200);             // last luma sample
}

// ---------------------------------------------------------------------------
// Random rectangles against the per-sample statement, on guarded planes.

TEST(BlendOverlayBitmap, RandomRectanglesMatchThePerSampleReference) {
  // The seed is fixed, so the same sequence of random numbers is drawn on each run.
  std::mt19937 rng(2147);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int cases = 0;
  // One placement catches accesses past a buffer's end and the other those before its start; a
  // single buffer cannot check both.
  for (Placement placement : {Placement::kAtPageEnd, Placement::kAtPageStart}) {
    for (int i = 0; i < 1500; ++i) {
      // Sizes start at 1, so odd pictures and pictures without chroma are drawn as well. Bitmaps
      // may be larger than the picture.
      const int W = uniform(1, 40), H = uniform(1, 40);
      const int w = uniform(1, 48), h = uniform(1, 48);
      // Up to 3 bytes of padding per row expose code that steps through the bitmap by w.
      const int linesize = w + uniform(0, 3);
      GuardedPicture picture(W, H, placement);
      picture.Randomize(rng);
      GuardedBitmap bitmap(uniform(-12, W + 12), uniform(-12, H + 12), w, h, linesize, placement);
      for (int e = 0; e < 256; ++e) {
        const int kind = uniform(0, 3);
        // About a quarter of the entries are transparent and a quarter opaque. Plain random alphas
        // would rarely hit either end.
        const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint32_t>(rng() & 255);
        bitmap.SetEntry(e, Entry(a, rng() & 255, rng() & 255, rng() & 255));
      }
      // The padding gets random indices too, so reading it as pixels changes the result.
      for (size_t k = 0; k < bitmap.indices.size(); ++k) bitmap.indices[k] = rng() & 255;
      // The reference must be computed first, since BlendGuarded overwrites the picture.
      const PlaneCopy expected = ReferenceBlend(picture, bitmap);
      BlendGuarded(picture, bitmap);
      ASSERT_TRUE(PlaneCopy(picture) == expected) << Describe(picture, bitmap.rect);
      ++cases;
    }
  }
  EXPECT_EQ(cases, 3000);
}

TEST(BlendOverlayBitmap, EveryPositionAndSizeOnASmallPicture) {
  // Every x, y in -2 .. W + 1 and every w, h in 1 .. W + 2 on 10 x 7 and 9 x 8.
  std::mt19937 rng(1020);
  // Between them the two sizes have an odd height with an even width and the reverse, so each
  // chroma dimension gets its rounded-down case.
  for (auto [W, H] : {std::pair{10, 7}, std::pair{9, 8}}) {
    GuardedPicture picture(W, H, Placement::kAtPageEnd);
    for (int w = 1; w <= W + 2; ++w) {
      for (int h = 1; h <= H + 2; ++h) {
        GuardedBitmap bitmap(0, 0, w, h, w, Placement::kAtPageEnd);
        for (int x = -2; x <= W + 1; ++x) {
          for (int y = -2; y <= H + 1; ++y) {
            picture.Randomize(rng);
            // One bitmap serves all positions of a size; only the record's x and y change.
            bitmap.rect.x = x;
            bitmap.rect.y = y;
            // Four entries are enough because the indices below are masked with 3. That keeps the
            // roughly 34,000 blends cheap. Entry 0 is always opaque.
            for (int e = 0; e < 4; ++e) {
              bitmap.SetEntry(
                  e, Entry(e == 0 ? 255 : rng() & 255, rng() & 255, rng() & 255, rng() & 255));
            }
            for (size_t k = 0; k < bitmap.indices.size(); ++k) bitmap.indices[k] = rng() & 3;
            const PlaneCopy expected = ReferenceBlend(picture, bitmap);
            BlendOverlayBitmap(picture.Planes(), &bitmap.rect, W, H);
            ASSERT_TRUE(PlaneCopy(picture) == expected) << Describe(picture, bitmap.rect);
          }
        }
      }
    }
  }
}


// ---------------------------------------------------------------------------
// The block kernels and the ink spans.

struct Kernel {
  // Names the kernel in failure messages.
  const char* name;
  BlendBlocksFunction blend;
  // Being built in does not mean that the processor can run it: calling a kernel with this false
  // may stop the test program on an illegal instruction.
  bool runnable;  // the processor has the instructions it uses
};

std::vector<Kernel> Kernels() {
  // The plain kernel is in each build and needs no special instructions, so the tests that walk
  // this list have at least one to run.
  std::vector<Kernel> list = {{"scalar", BlendBlocksScalar, true}};
#if defined(ZORVEX_HAVE_BLEND_SSE2)
  list.push_back({"sse2", BlendBlocksSse2, CpuHasSse2()});
#endif
#if defined(ZORVEX_HAVE_BLEND_AVX2)
  // Asks for SSE2 as well as AVX2, the same pair that ChooseBlendBlocks needs before it picks this
  // kernel.
  list.push_back({"avx2", BlendBlocksAvx2, CpuHasSse2() && CpuHasAvx2()});
#endif
  return list;
}

TEST(BlendKernels, ChoiceFollowsTheProcessorFeatures) {
  // The choice is a function of its arguments, so it can be checked for processors other than the
  // one running the test.
  EXPECT_EQ(ChooseBlendBlocks(false), BlendBlocksScalar);
#if defined(ZORVEX_HAVE_BLEND_SSE2)
  EXPECT_EQ(ChooseBlendBlocks(true), BlendBlocksSse2);
  EXPECT_EQ(ChooseBlendBlocks(true, false), BlendBlocksSse2);
  // What the program selected for itself depends on the real processor, so it is compared only
  // where the answer is known.
  if (CpuHasSse2() && !CpuHasAvx2()) {
    EXPECT_EQ(SelectedBlendBlocks(), BlendBlocksSse2);
  }
#endif
#if defined(ZORVEX_HAVE_BLEND_AVX2)
  EXPECT_EQ(ChooseBlendBlocks(true, true), BlendBlocksAvx2);
  // AVX2 without SSE2 falls back to the plain kernel and not to a vector one.
  EXPECT_EQ(ChooseBlendBlocks(false, true), BlendBlocksScalar);
  if (CpuHasSse2() && CpuHasAvx2()) {
    EXPECT_EQ(SelectedBlendBlocks(), BlendBlocksAvx2);
  }
#endif
}

// A palette with transparent, opaque and partly transparent entries, and
// saturated values, so sums and products reach their ends.
BlendPalette RandomPalette(std::mt19937& rng) {
  // The palette keeps each colour twice, as four separate arrays and as a packed entry. Both forms
  // must hold the same values, or kernels reading different forms would disagree.
  BlendPalette p;
  for (int i = 0; i < 256; ++i) {
    const int kind = static_cast<int>(rng() % 4);
    p.a[i] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(rng());
    // Now and then y, u and v are all 255, so four such pixels in a block reach the largest chroma
    // sum, 1020.
    const bool extreme = rng() % 4 == 0;
    p.y[i] = extreme ? 255 : static_cast<uint8_t>(rng());
    p.u[i] = extreme ? 255 : static_cast<uint8_t>(rng());
    p.v[i] = extreme ? 255 : static_cast<uint8_t>(rng());
    p.entry[i] = Entry(p.a[i], p.y[i], p.u[i], p.v[i]);
  }
  return p;
}

// Every kernel against the plain one on 1 to 56 blocks (2 to 112 pixels: past
// three of the widest vectors and every remainder after them), with
// each of the six rows in its own buffer: at a page end (a read or write
// past the last sample faults) and at each of 32 offsets after a page start
// (one before the first faults).
TEST(BlendKernels, SimdKernelsMatchThePlainOneAtEveryWidthAndAlignment) {
  std::mt19937 rng(255);
  for (const Kernel& kernel : Kernels()) {
    // Kernels that this processor cannot run are skipped without a failure.
    if (!kernel.runnable) continue;
    for (int blocks = 1; blocks <= 56; ++blocks) {
      const size_t n = static_cast<size_t>(blocks);
      for (int offset = -1; offset < 32; ++offset) {  // -1: at the page end
        const Placement placement = offset < 0 ? Placement::kAtPageEnd : Placement::kAtPageStart;
        // The offset shifts each row away from the page start, so a kernel that needs aligned
        // addresses fails here.
        const size_t skip = offset < 0 ? 0 : static_cast<size_t>(offset);
        // Index and luma rows hold two samples per block, chroma rows one.
        PageGuardedBuffer top(2 * n + skip, placement), bottom(2 * n + skip, placement);
        PageGuardedBuffer y0(2 * n + skip, placement), y1(2 * n + skip, placement);
        PageGuardedBuffer u(n + skip, placement), v(n + skip, placement);
        for (int round = 0; round < 4; ++round) {
          const BlendPalette palette = RandomPalette(rng);
          for (PageGuardedBuffer* b : {&top, &bottom, &y0, &y1, &u, &v})
            for (size_t i = 0; i < b->size(); ++i) (*b)[i] = static_cast<uint8_t>(rng());
          // Rounds 1 and 2: wholly transparent stretches (index 0, alpha 0)
          // of 16 and of 32 pixels (the SSE2 and the AVX2 vector) beside
          // inked ones.
          const bool stretches = round == 1 || round == 2;
          if (stretches) {
            const size_t stretch = round == 1 ? 16 : 32;
            for (size_t i = 0; i < 2 * n; ++i) {
              // Even-numbered stretches become index 0 in both rows and odd-numbered ones keep
              // their random pixels. With a stretch of 16, pixels 0-15 are clear and 16-31 are
              // not.
              if ((i / stretch) % 2 == 0) top[skip + i] = bottom[skip + i] = 0;
            }
          }
          // The kernels blend in place, so the expected rows start as copies of the same old
          // samples, taken before the kernel runs.
          std::vector<uint8_t> ey0(y0.data() + skip, y0.data() + skip + 2 * n);
          std::vector<uint8_t> ey1(y1.data() + skip, y1.data() + skip + 2 * n);
          std::vector<uint8_t> eu(u.data() + skip, u.data() + skip + n);
          std::vector<uint8_t> ev(v.data() + skip, v.data() + skip + n);
          BlendPalette used = palette;
          if (stretches) {
            // Entry 0 was drawn at random and may have ink, so it is made transparent here, in the
            // alpha array and in the packed entry alike.
            used.a[0] = 0;
            used.entry[0] &= 0x00FFFFFFu;
          }
          // The plain kernel sets the expectation. It is itself held to the per-sample reference
          // in the ink span test further down.
          BlendBlocksScalar(top.data() + skip, bottom.data() + skip, used, ey0.data(), ey1.data(),
                            eu.data(), ev.data(), blocks);
          // The index rows are input only; while they are read-only, a kernel that writes to them
          // faults.
          top.SetReadOnly(true);
          bottom.SetReadOnly(true);
          kernel.blend(top.data() + skip, bottom.data() + skip, used, y0.data() + skip,
                       y1.data() + skip, u.data() + skip, v.data() + skip, blocks);
          top.SetReadOnly(false);
          bottom.SetReadOnly(false);
          const std::string where = std::string(kernel.name) + ", " + std::to_string(blocks) +
                                    " blocks, offset " + std::to_string(offset);
          ASSERT_EQ(std::vector<uint8_t>(y0.data() + skip, y0.data() + skip + 2 * n), ey0) << where;
          ASSERT_EQ(std::vector<uint8_t>(y1.data() + skip, y1.data() + skip + 2 * n), ey1) << where;
          ASSERT_EQ(std::vector<uint8_t>(u.data() + skip, u.data() + skip + n), eu) << where;
          ASSERT_EQ(std::vector<uint8_t>(v.data() + skip, v.data() + skip + n), ev) << where;
        }
      }
    }
  }
}

TEST(InkExtents, EachRowSpansItsFirstToItsLastInkedPixel) {
  // Indices 0 and 2 are transparent, 1 is inked (alpha 1 is ink too).
  const char* rows[] = {"000000", "010000", "000001", "210120", "111111", "222222", "100001"};
  // Spans are half-open, with begin inked and end one past the last ink. "210120" has ink in
  // columns 1 and 3, which gives {1, 4}: the gap between them is included, the transparent 2s
  // outside are not.
  const InkSpan expected[] = {{0, 0}, {1, 2}, {5, 6}, {1, 4}, {0, 6}, {0, 0}, {0, 6}};
  GuardedBitmap bitmap(0, 0, 6, 7, 6, Placement::kAtPageEnd);
  bitmap.SetEntry(1, Entry(1, 0, 0, 0));
  // Full colour values with alpha 0 show that ink is decided by alpha alone.
  bitmap.SetEntry(2, Entry(0, 255, 255, 255));
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 6; ++c) bitmap.Index(c, r) = static_cast<uint8_t>(rows[r][c] - '0');
  InkExtents ink;
  bitmap.Freeze(true);
  ASSERT_TRUE(MeasureInk(bitmap.rect, &ink));
  bitmap.Freeze(false);
  ASSERT_EQ(ink.size(), 7u);
  for (int r = 0; r < 7; ++r) {
    // For a row without ink only an empty span is required; where it lies is left open.
    if (expected[r].begin == expected[r].end) {
      EXPECT_EQ(ink[r].begin, ink[r].end) << "row " << r << " has no ink";
      continue;
    }
    EXPECT_EQ(ink[r].begin, expected[r].begin) << "row " << r;
    EXPECT_EQ(ink[r].end, expected[r].end) << "row " << r;
  }
  // An empty rectangle must report false and also clear the seven spans left from the call before.
  AVSubtitleRect empty{};
  EXPECT_FALSE(MeasureInk(empty, &ink));
  EXPECT_TRUE(ink.empty());
}

TEST(InkExtents, MarkReadyMeasuresTheRectangle) {
  SubtitleOverlay* overlay = NewOverlayWithOneRect();
  ASSERT_NE(overlay, nullptr);
  AVSubtitleRect* rect = overlay->sub.rects[0];
  rect->w = 4;
  rect->h = 2;
  rect->linesize[0] = 4;
  // Zero-filled memory makes each pixel index 0 and each palette entry transparent, so the single
  // pixel set below is the only ink.
  rect->data[0] = static_cast<uint8_t*>(av_mallocz(8));
  rect->data[1] = static_cast<uint8_t*>(av_mallocz(1024));
  ASSERT_NE(rect->data[0], nullptr);
  ASSERT_NE(rect->data[1], nullptr);
  const uint32_t opaque = kOpaqueWhite;
  // Byte 4 is where entry 1 starts, at 4 bytes per entry.
  std::memcpy(rect->data[1] + 4, &opaque, 4);
  rect->data[0][6] = 1;  // row 1, column 2
  // Size, indices and palette have to be in place before this call, since it measures the ink from
  // them.
  MarkReady(overlay, 0);
  EXPECT_EQ(overlay->ready[0], 1);
  ASSERT_EQ(overlay->ink[0].size(), 2u);
  EXPECT_EQ(overlay->ink[0][0].begin, overlay->ink[0][0].end);
  EXPECT_EQ(overlay->ink[0][1].begin, 2);
  // The end is one past the inked column 2.
  EXPECT_EQ(overlay->ink[0][1].end, 3);
  ReleaseOverlay(overlay);
}

// Bitmaps whose rows have transparent margins of every width (and whole
// transparent rows), blended through their measured ink with each kernel, at
// random places on guarded planes: the same bytes as the per-sample statement.
TEST(BlendOverlayBitmap, InkSpansAndKernelsMatchThePerSampleReference) {
  std::mt19937 rng(1080);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const Kernel& kernel : Kernels()) {
    if (!kernel.runnable) continue;
    for (Placement placement : {Placement::kAtPageEnd, Placement::kAtPageStart}) {
      for (int i = 0; i < 1500; ++i) {
        // Widths up to 80 leave room for several vectors in a row plus a remainder, while the
        // small heights keep lone first and last rows frequent.
        const int W = uniform(1, 80), H = uniform(1, 12);
        const int w = uniform(1, 90), h = uniform(1, 14);
        const int linesize = w + uniform(0, 3);
        GuardedPicture picture(W, H, placement);
        picture.Randomize(rng);
        GuardedBitmap bitmap(uniform(-12, W + 12), uniform(-4, H + 4), w, h, linesize, placement);
        // Indices below 64 are transparent.
        for (int e = 0; e < 256; ++e) {
          // Entries from 128 up get alpha 1 to 255. Zero is left out, so that the indices below 64
          // are the only transparent ones.
          const uint32_t a = e < 64 ? 0 : e < 128 ? 255 : 1 + rng() % 255;
          bitmap.SetEntry(e, Entry(a, rng() & 255, rng() & 255, rng() & 255));
        }
        for (int r = 0; r < h; ++r) {
          // About one row in five has no ink at all.
          const bool blank = uniform(0, 4) == 0;
          const int b = uniform(0, w), e = uniform(b, w);
          for (int c = 0; c < linesize; ++c) {
            // As e is at most w, the padding columns count as outside and get transparent indices.
            const bool inside = !blank && c >= b && c < e;
            // Outside the chosen range the index stays below 64 and so is transparent. Inside it
            // may be transparent too, so the measured span can be narrower than b to e.
            bitmap.Index(c, r) = static_cast<uint8_t>(inside ? rng() & 255 : rng() & 63);
          }
        }
        InkExtents ink;
        // The spans are in bitmap columns, measured before the rectangle is moved into the
        // picture, so the blend has to shift them with it.
        ASSERT_TRUE(MeasureInk(bitmap.rect, &ink));
        // The reference knows nothing of ink and visits each pixel, so a span that cuts off
        // visible pixels shows as a difference.
        const PlaneCopy expected = ReferenceBlend(picture, bitmap);
        bitmap.Freeze(true);
        // Names the kernel explicitly, so kernels that the program would not select on this
        // processor are tested as well.
        BlendOverlayBitmapWith(kernel.blend, picture.Planes(), &bitmap.rect, &ink, W, H);
        bitmap.Freeze(false);
        ASSERT_TRUE(PlaneCopy(picture) == expected)
            << kernel.name << ", " << Describe(picture, bitmap.rect);
      }
    }
  }
}

// Spans that do not belong to the rectangle (another height) are not trusted.
TEST(BlendOverlayBitmap, InkOfAnotherHeightBlendsEveryColumn) {
  GuardedPicture picture(8, 4, Placement::kAtPageEnd);
  picture.Fill(16, 128, 128);
  GuardedBitmap bitmap(0, 0, 8, 4, 8, Placement::kAtPageEnd);
  bitmap.SetEntry(0, kOpaqueWhite);
  // Three spans for four rows, all of them empty: if they were used, the blend would skip rows
  // that are in fact opaque.
  const InkExtents wrong(3, InkSpan{0, 0});
  BlendOverlayBitmapInk(picture.Planes(), &bitmap.rect, &wrong, 8, 4);
  // Each of the 32 luma samples must be 235, so the spans were set aside for the whole rectangle
  // and not just for the row they lack.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) ASSERT_EQ(picture.Y(c, r), 235) << c << "," << r;
}

}  // namespace
}  // namespace zorvex
