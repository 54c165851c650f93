// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "imageconv/rgb_to_i420.h"

namespace zorvex {
namespace {

template <typename T>
T Read(std::span<const uint8_t> bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Checks the file and info headers of a 24-bit bottom-up BMP of this size.
void ExpectBmp(std::span<const uint8_t> bmp, int width, int height) {
  const uint32_t rowSize = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
  const uint32_t imageSize = rowSize * static_cast<uint32_t>(height);
  ASSERT_EQ(bmp.size(), 14 + 40 + imageSize);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Read<uint32_t>(bmp, 2), bmp.size());       // bfSize
  EXPECT_EQ(Read<uint32_t>(bmp, 10), 54u);             // bfOffBits
  EXPECT_EQ(Read<uint32_t>(bmp, 14), 40u);             // biSize: BITMAPINFOHEADER
  EXPECT_EQ(Read<int32_t>(bmp, 18), width);            // biWidth
  EXPECT_EQ(Read<int32_t>(bmp, 22), height);           // biHeight > 0: bottom-up
  EXPECT_EQ(Read<uint16_t>(bmp, 26), 1);               // biPlanes
  EXPECT_EQ(Read<uint16_t>(bmp, 28), 24);              // biBitCount
  EXPECT_EQ(Read<uint32_t>(bmp, 30), 0u);              // BI_RGB
  const uint32_t sizeImage = Read<uint32_t>(bmp, 34);  // may be 0 for BI_RGB
  EXPECT_TRUE(sizeImage == 0 || sizeImage == imageSize) << sizeImage;
  EXPECT_EQ(Read<uint32_t>(bmp, 46), 0u);  // biClrUsed: no palette
}

// The pixel (B, G, R) at (x, y), y = 0 at the top of the picture.
const uint8_t* Pixel(std::span<const uint8_t> bmp, int width, int height, int x, int y) {
  const size_t rowSize = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  return bmp.data() + 54 + rowSize * static_cast<size_t>(height - 1 - y) + 3 * x;
}

// What LoadPlaceholder does: rows laid top-down, then converted.
std::vector<uint8_t> ToI420(std::span<const uint8_t> bmp, int width, int height) {
  const size_t row = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> topDown(row * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(&topDown[row * y], Pixel(bmp, width, height, 0, y), row);
  std::vector<uint8_t> i420(static_cast<size_t>(width) * height * 3 / 2);
  ConvertRgb24ToI420(topDown.data(), i420.data(), width, height);
  return i420;
}

TEST(Resources, MusicNotePictureIsA480By360Bmp) {
  const std::span<const uint8_t> bmp = FindResource(kMusicNoteBitmap);
  ExpectBmp(bmp, 480, 360);
}

TEST(Resources, BlackPictureIsA640By480Bmp) {
  const std::span<const uint8_t> bmp = FindResource(kBlackBitmap);
  ExpectBmp(bmp, 640, 480);
}

TEST(Resources, UnknownIdsFindNothing) {
  EXPECT_TRUE(FindResource(0).empty());
  EXPECT_TRUE(FindResource(112).empty());
  EXPECT_TRUE(FindResource(114).empty());
}

TEST(Resources, BlackPictureIsBlackAndConvertsToI420Black) {
  const std::span<const uint8_t> bmp = FindResource(kBlackBitmap);
  ASSERT_EQ(bmp.size(), 54u + 640 * 480 * 3);
  for (size_t i = 54; i < bmp.size(); ++i) ASSERT_EQ(bmp[i], 0) << "byte " << i;
  const std::vector<uint8_t> i420 = ToI420(bmp, 640, 480);
  const size_t luma = 640 * 480;
  for (size_t i = 0; i < luma; ++i) ASSERT_EQ(i420[i], 0) << i;
  for (size_t i = luma; i < i420.size(); ++i) ASSERT_EQ(i420[i], 128) << i;
}

TEST(Resources, MusicNotePictureIsWhiteNotesOnADarkBlueGround) {
  const std::span<const uint8_t> bmp = FindResource(kMusicNoteBitmap);
  ASSERT_EQ(bmp.size(), 54u + 480 * 360 * 3);
  // The corners are the dark slate-blue ground: dark, blue above red.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{479, 0}, std::pair{0, 359}, std::pair{479, 359}}) {
    const uint8_t* p = Pixel(bmp, 480, 360, x, y);
    EXPECT_LT(p[2], 90) << x << "," << y;
    EXPECT_GT(p[0], p[2]) << x << "," << y;
  }
  // The top of the ground is lighter than its bottom (the gradient).
  EXPECT_GT(Pixel(bmp, 480, 360, 10, 5)[0], Pixel(bmp, 480, 360, 10, 354)[0]);
  // Pure white fills the notes' middle (a head, the beam), and there is a
  // fair amount of it, but far less than the ground.
  size_t white = 0;
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 480; ++x) {
      const uint8_t* p = Pixel(bmp, 480, 360, x, y);
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
    }
  EXPECT_GT(white, 480u * 360 / 50);
  EXPECT_LT(white, 480u * 360 / 5);
  const std::vector<uint8_t> i420 = ToI420(bmp, 480, 360);
  EXPECT_LT(i420[0], 80);           // Y of the top-left corner
  EXPECT_GT(i420[480 * 360], 128);  // its U: blue
  size_t brightLuma = 0;
  for (size_t i = 0; i < 480 * 360; ++i) brightLuma += i420[i] >= 250;
  EXPECT_GE(brightLuma, white);
}

}  // namespace
}  // namespace zorvex
