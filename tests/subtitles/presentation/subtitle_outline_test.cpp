// SPDX-License-Identifier: LGPL-2.1-or-later
// The outline: an opaque dark ring around subtitle text, carried in the same
// bitmap and palette, so white text stays legible on a white picture.
#include "subtitles/presentation/subtitle_outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "subtitles/presentation/blend.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_raster.h"
#include "subtitles/presentation/text_engine.h"

namespace zorvex {
namespace {

// Draws text, has AddOutline put the ring round it, converts the result to a paletted rect and
// blends that over a white I420 picture, then judges the pixels of the ringed bitmap by their
// distance from the text. The text mask is read from the plain bitmap, so it has to be taken
// before AddOutline receives ownership of that bitmap. A second test asks for an outline of width
// 0 and expects the very same object back.
constexpr int kW = 640, kH = 120;

// Text pixels of a bitmap as a top-down mask.
std::vector<bool> TextMask(const SubtitleBitmap& b) {
  std::vector<bool> mask(static_cast<size_t>(b.width()) * b.height());
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      // SubtitleBitmap keeps its bottom row first, so picture row y sits at height - 1 - y: in a
      // 36-row bitmap, row 0 is stored row 35.
      mask[static_cast<size_t>(y) * b.width() + x] =
          b.pixels()[static_cast<size_t>(b.height() - 1 - y) * b.width() + x] == kTextColour;
    }
  }
  return mask;
}

// Distance from (x, y) to the nearest set pixel of mask, up to limit + 1.
double Distance(const std::vector<bool>& mask, int w, int h, int x, int y, int limit) {
  // Stays at limit + 1 when the window holds no set pixel, and caps the window's corners too: with
  // limit 4 the offset (4, 4) is 5.66 away but gives 5.
  double best = limit + 1;
  for (int dy = -limit; dy <= limit; ++dy) {
    for (int dx = -limit; dx <= limit; ++dx) {
      const int sx = x + dx, sy = y + dy;
      if (sx < 0 || sy < 0 || sx >= w || sy >= h || !mask[static_cast<size_t>(sy) * w + sx])
        continue;
      best = std::min(best, std::sqrt(double(dx * dx + dy * dy)));
    }
  }
  return best;
}

TEST(SubtitleOutline, WhiteTextOnWhiteKeepsItsLumaInsideADarkRing) {
  const std::u16string text = u"Legible 字幕";
  for (int px : {1, 3}) {
    SCOPED_TRACE(px);
    void* bits = nullptr;
    std::unique_ptr<SubtitleBitmap> plain =
        DrawSubtitleText(text.c_str(), int(text.size()), &bits, kW, 36);
    ASSERT_NE(plain, nullptr);
    const std::vector<bool> plainMask = TextMask(*plain);
    const int pw = plain->width(), ph = plain->height();
    std::unique_ptr<SubtitleBitmap> ringed = AddOutline(std::move(plain), px, &bits);
    ASSERT_NE(ringed, nullptr);
    ASSERT_EQ(ringed->width(), pw + 2 * px);
    ASSERT_EQ(ringed->height(), ph + 2 * px);
    ASSERT_EQ(bits, ringed->pixels());

    OverlayBitmap rect{};
    ASSERT_TRUE(BitmapToOverlayBitmap(*ringed, bits, &rect));
    EXPECT_EQ(rect.nb_colors, 3) << "transparent, ring and text";
    rect.x = 10;
    rect.y = 10;
    std::vector<uint8_t> picture(size_t(kW) * kH * 3 / 2, 128);
    std::fill(picture.begin(), picture.begin() + kW * kH, 235);  // white
    BlendOverlayBitmap(I420FramePlanes(picture.data(), kW, kH), &rect, kW, kH);

    int text = 0, ring = 0;
    for (int y = 0; y < ringed->height(); ++y) {
      for (int x = 0; x < ringed->width(); ++x) {
        const uint8_t luma = picture[size_t(y + 10) * kW + x + 10];
        const int sx = x - px, sy = y - px;  // in the plain bitmap
        const bool isText =
            sx >= 0 && sy >= 0 && sx < pw && sy < ph && plainMask[size_t(sy) * pw + sx];
        if (isText) {
          ++text;
          ASSERT_GE(luma, 235) << "text keeps its luma at " << x << "," << y;
          continue;
        }
        // Searching to px + 1 makes farther pixels come back as px + 2 at most. For px 3,
        // distances up to 3 must be dark and those above 4 untouched; the band between is not
        // judged, as a rounded edge may fall either way there.
        const double d = Distance(plainMask, pw, ph, sx, sy, px + 1);
        if (d <= px) {
          ++ring;
          ASSERT_LE(luma, 20) << "ring at " << x << "," << y << " distance " << d;
        } else if (d > px + 1) {
          ASSERT_EQ(luma, 235) << "picture untouched at " << x << "," << y;
        }
      }
    }
    EXPECT_GT(text, 200);
    EXPECT_GT(ring, text / 4 * px) << "the ring surrounds every stroke";
    // The planes come from libavutil's allocator and belong to the test, so they are freed on each
    // pass.
    av_freep(&rect.data[0]);
    av_freep(&rect.data[1]);
  }
}

TEST(SubtitleOutline, NoOutlineLeavesTheBitmapAsDrawn) {
  const std::u16string text = u"Same bytes";
  void* bits = nullptr;
  std::unique_ptr<SubtitleBitmap> plain =
      DrawSubtitleText(text.c_str(), int(text.size()), &bits, kW, 27);
  ASSERT_NE(plain, nullptr);
  SubtitleBitmap* before = plain.get();
  std::unique_ptr<SubtitleBitmap> same = AddOutline(std::move(plain), 0, &bits);
  EXPECT_EQ(same.get(), before);
  EXPECT_EQ(bits, same->pixels());
}

}  // namespace
}  // namespace zorvex
