// SPDX-License-Identifier: LGPL-2.1-or-later
#include "imageconv/rgb_to_i420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cpu_features.h"
#include "tests/imageconv/page_guarded_buffer.h"

namespace zorvex {
namespace {

using test::PageGuardedBuffer;
using Placement = PageGuardedBuffer::Placement;

// One converter under test, with the label that failure messages print. Being in the list only
// means it was compiled in. Callers must look at `runnable` before calling `convert`, since a
// processor without the instructions would stop the whole test program.
struct Implementation {
  const char* name;
  Rgb24ToI420Function convert;
  bool runnable;  // the processor has the instructions it uses
};

// The plain converter must stay first, because two tests take `front()` as their reference. The
// other entries depend on build macros, so the list may hold the plain one alone, and loops over
// it still work.
std::vector<Implementation> Implementations() {
  std::vector<Implementation> list = {{"scalar", ConvertRgb24ToI420Scalar, true}};
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
  list.push_back({"mmx", ConvertRgb24ToI420Mmx, CpuHasMmx()});
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
  list.push_back({"sse2", ConvertRgb24ToI420Sse2, CpuHasSse2()});
#endif
  return list;
}

// Size in bytes with the row padding included: a 2x2 picture takes 2 * 8 = 16 bytes, not 12. The
// guard page therefore begins right after the last row's padding.
size_t SourceSize(int width, int height) {
  return static_cast<size_t>(Rgb24RowStride(width)) * static_cast<size_t>(height);
}
// Luma plus two quarter-size chroma planes with no padding between rows. For 34x2 that is 68 + 17
// + 17 = 102 bytes. The cast comes first, so the whole product is computed in size_t.
size_t I420Size(int width, int height) { return static_cast<size_t>(width) * height * 3 / 2; }

// Hands every converter the same coefficient table and plane locator, so differing output can only
// come from the converters themselves.
void Convert(const Implementation& impl, const uint8_t* src, uint8_t* dst, int width, int height) {
  impl.convert(src, dst, width, height, RgbToYuvCoefficients, LocateI420Planes);
}

// The conversion formula written out with its own numbers, independent of the
// implementations' code.
uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// The weights add up to 1024, so a grey keeps its value after the shift by 10. Adding 512, half of
// 1024, rounds to nearest instead of down.
uint8_t FormulaY(int r, int g, int b) { return Clamp((306 * r + 601 * g + 117 * b + 512) >> 10); }
// These weights add up to 0, so any grey gives exactly 128. The sum can be negative and the shift
// then rounds towards minus infinity: pure red gives -43603 >> 10 = -43, hence 85. The offset is
// added after the shift, and the clamp comes last because pure blue reaches 256.
uint8_t FormulaU(int r, int g, int b) {
  return Clamp(((-173 * r - 339 * g + 512 * b + 512) >> 10) + 128);
}
uint8_t FormulaV(int r, int g, int b) {
  return Clamp(((512 * r - 429 * g - 83 * b + 512) >> 10) + 128);
}

// Builds the expected picture as tightly packed Y, U and V planes. Width and height must be even,
// since the plane offsets and the 2x2 blocks rely on exact halves. For 34x2, U starts at byte 68
// and V at byte 85.
std::vector<uint8_t> FormulaI420(const uint8_t* src, int width, int height) {
  std::vector<uint8_t> out(I420Size(width, height));
  const int64_t stride = Rgb24RowStride(width);
  uint8_t* y = out.data();
  uint8_t* u = y + width * height;
  uint8_t* v = u + width * height / 4;
  // Pixels are stored as B, G, R, so channel 2 is red. The formulas take R, G, B, which is why the
  // calls below pass the channels in descending order.
  auto px = [&](int row, int col, int channel) { return src[row * stride + col * 3 + channel]; };
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      y[row * width + col] = FormulaY(px(row, col, 2), px(row, col, 1), px(row, col, 0));
    }
  }
  // The four pixels of a block are averaged per channel first, and the colour formula is applied
  // to that mean. Averaging finished U and V samples instead could give other bytes, because
  // rounding and clamping would happen at a different point.
  for (int j = 0; j < height / 2; ++j) {
    for (int i = 0; i < width / 2; ++i) {
      int mean[3];
      for (int ch = 0; ch < 3; ++ch) {
        mean[ch] = (px(2 * j, 2 * i, ch) + px(2 * j, 2 * i + 1, ch) + px(2 * j + 1, 2 * i, ch) +
                    px(2 * j + 1, 2 * i + 1, ch) + 2) >>
                   2;
      }
      u[j * (width / 2) + i] = FormulaU(mean[2], mean[1], mean[0]);
      v[j * (width / 2) + i] = FormulaV(mean[2], mean[1], mean[0]);
    }
  }
  return out;
}

// Copies the contents into a vector, so that one gtest comparison covers the whole buffer and a
// mismatch can be printed.
std::vector<uint8_t> Bytes(const PageGuardedBuffer& b) {
  return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// Fills the pixels of a source picture with one B, G, R colour (padding
// bytes get a pattern that must not matter).
void FillColour(PageGuardedBuffer& src, int width, int height, uint8_t b, uint8_t g, uint8_t r) {
  const int64_t stride = Rgb24RowStride(width);
  // Must come before the pixels are written, as it covers the entire buffer. At width 2 only bytes
  // 6 and 7 of each 8-byte row keep this value.
  src.Fill(0x5A);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      uint8_t* p = src.data() + row * stride + col * 3;
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
}

// The first nine entries are the weights of the three formulas above, each in R, G, B order. Then
// come the offsets added to Y, U and V, and last the shift. A change to the table has to be
// matched in the formulas.
TEST(RgbToI420, CoefficientTableIsFullRangeBt601) {
  const int16_t expected[13] = {306, 601, 117, -173, -339, 512, 512, -429, -83, 0, 128, 128, 10};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(RgbToYuvCoefficients[i], expected[i]) << "index " << i;
}

// Three bytes per pixel, rounded up to a multiple of four: 2 pixels take 6 bytes and become 8, 6
// take 18 and become 20. Widths 4 and 480 already fit and gain nothing.
TEST(RgbToI420, RowStrideIsPaddedToFourBytes) {
  EXPECT_EQ(Rgb24RowStride(2), 8);
  EXPECT_EQ(Rgb24RowStride(4), 12);
  EXPECT_EQ(Rgb24RowStride(6), 20);
  EXPECT_EQ(Rgb24RowStride(480), 1440);
}

TEST(RgbToI420, LocatePlanesUsesTheEvenRoundedSize) {
  // Just a number used as an address, with no buffer behind it. The locator may compute pointers
  // from it but must not read or write through them.
  uint8_t* base = reinterpret_cast<uint8_t*>(0x10000);
  uint8_t *y, *u, *v;
  LocateI420Planes(base, &y, &u, &v, 640, 480);
  EXPECT_EQ(y, base);
  EXPECT_EQ(u, base + 640 * 480);
  EXPECT_EQ(v, base + 640 * 480 * 5 / 4);
  LocateI420Planes(base, &y, &u, &v, 7, 5);  // n = 6 * 4 = 24
  EXPECT_EQ(u, base + 24);
  EXPECT_EQ(v, base + 30);
  LocateI420Planes(base, &y, &u, &v, 2, 6);  // n = 12, 5n/4 = 15
  EXPECT_EQ(u, base + 12);
  EXPECT_EQ(v, base + 15);
}

// Colours are listed here as R, G, B, while FillColour takes B, G, R, so the call has to reverse
// them.
struct ColourCase {
  const char* name;
  uint8_t r, g, b;
  uint8_t y, u, v;
};

// Known colours, with their samples worked out by hand.
const ColourCase kColourCases[] = {
    {"white", 255, 255, 255, 255, 128, 128},
    {"black", 0, 0, 0, 0, 128, 128},
    // Y (306*255+512)>>10 = 76; U -43+128; V 128+128 = 256 clamps to 255.
    {"red", 255, 0, 0, 76, 85, 255},
    // U clamps to 255; V (-83*255+512)>>10 = -21, +128.
    {"blue", 0, 0, 255, 29, 255, 107},
    {"green", 0, 255, 0, 150, 44, 21},
};

TEST(RgbToI420, KnownColoursGiveTheirSamples) {
  for (const Implementation& impl : Implementations()) {
    if (!impl.runnable) continue;
    // 2 takes only the leftover path of the SIMD code, 64 only the wide path.
    for (int width : {2, 64, 66}) {
      const int height = 4;
      for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(std::string(impl.name) + " " + c.name + " width " + std::to_string(width));
        PageGuardedBuffer src(SourceSize(width, height));
        PageGuardedBuffer dst(I420Size(width, height));
        FillColour(src, width, height, c.b, c.g, c.r);
        // None of the expected samples is 0xEE, so a byte the converter fails to write is
        // reported.
        dst.Fill(0xEE);
        Convert(impl, src.data(), dst.data(), width, height);
        // The plane limits follow from the luma size: at 2x4, Y is bytes 0 to 7, U is 8 and 9, and
        // V is 10 and 11.
        const size_t luma = static_cast<size_t>(width) * height;
        for (size_t i = 0; i < luma; ++i) ASSERT_EQ(dst[i], c.y) << "Y " << i;
        for (size_t i = luma; i < luma * 5 / 4; ++i) ASSERT_EQ(dst[i], c.u) << "U " << i;
        for (size_t i = luma * 5 / 4; i < luma * 3 / 2; ++i) ASSERT_EQ(dst[i], c.v) << "V " << i;
      }
    }
  }
}

TEST(RgbToI420, ChromaOfTwoBlackAndTwoWhitePixelsIsTheirRoundedMean) {
  // Block of black and white pixels: (0 + 0 + 255 + 255 + 2) >> 2 = 128 per
  // channel, so U = ((-173 - 339 + 512) * 128 + 512) >> 10 + 128 = 128 and
  // V = ((512 - 429 - 83) * 128 + 512) >> 10 + 128 = 128.
  const int width = 34, height = 2;  // 32 pixels for the SIMD path, 2 left over
  for (const Implementation& impl : Implementations()) {
    if (!impl.runnable) continue;
    SCOPED_TRACE(impl.name);
    // Each pattern leaves two white pixels in every 2x2 block, so the expected mean is the same
    // for all three.
    for (int pattern = 0; pattern < 3; ++pattern) {
      PageGuardedBuffer src(SourceSize(width, height));
      PageGuardedBuffer dst(I420Size(width, height));
      const int64_t stride = Rgb24RowStride(width);
      for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
          // 0: top row white; 1: left column white; 2: diagonal white.
          const bool white = pattern == 0   ? row == 0
                             : pattern == 1 ? col % 2 == 0
                                            : (row + col) % 2 == 0;
          std::memset(src.data() + row * stride + col * 3, white ? 255 : 0, 3);
        }
      }
      Convert(impl, src.data(), dst.data(), width, height);
      for (int i = 0; i < width / 2; ++i) {
        EXPECT_EQ(dst[width * height + i], 128) << "U " << i << " pattern " << pattern;
        EXPECT_EQ(dst[width * height * 5 / 4 + i], 128) << "V " << i << " pattern " << pattern;
      }
    }
  }
}

TEST(RgbToI420, RandomPicturesFollowTheFormula) {
  std::mt19937 rng(6101);
  for (const Implementation& impl : Implementations()) {
    if (!impl.runnable) continue;
    for (int width = 2; width <= 70; width += 2) {
      // Varies the height with the width while keeping it even: width 2 gives 6 rows, width 4
      // gives 4 and width 6 gives 2.
      const int height = 2 * (1 + width % 3);
      SCOPED_TRACE(std::string(impl.name) + " width " + std::to_string(width));
      PageGuardedBuffer src(SourceSize(width, height));
      // Padding bytes are random too. The formula never reads them, so a converter that lets them
      // affect its output will differ.
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
      PageGuardedBuffer dst(I420Size(width, height));
      Convert(impl, src.data(), dst.data(), width, height);
      ASSERT_EQ(Bytes(dst), FormulaI420(src.data(), width, height));
    }
  }
}

// The SIMD implementations against the plain one, on every even width up to
// 200 (most not multiples of 16 or 32) and a few picture sizes, with both
// buffers against a guard page after their end and, in a second pass, before
// their start.
TEST(RgbToI420, SimdImplementationsMatchThePlainOneOnEveryEvenWidth) {
  std::mt19937 rng(2219);
  std::vector<int> widths;
  for (int w = 2; w <= 200; w += 2) widths.push_back(w);
  for (int w : {318, 320, 322, 478, 480, 482, 638, 640, 642}) widths.push_back(w);
  const Implementation plain = Implementations().front();
  for (const Implementation& impl : Implementations()) {
    // The plain converter is the reference, so comparing it with itself would prove nothing.
    if (impl.convert == plain.convert) continue;
    // Unlike the other tests, which skip such a converter, this one fails, so that a SIMD version
    // cannot go untested unnoticed.
    if (!impl.runnable) {
      ADD_FAILURE() << impl.name << " is built but the processor lacks it";  // x86-64 has both
      continue;
    }
    for (Placement placement : {Placement::kAtPageEnd, Placement::kAtPageStart}) {
      for (int width : widths) {
        for (int height : {2, 6}) {
          SCOPED_TRACE(std::string(impl.name) + " " + std::to_string(width) + "x" +
                       std::to_string(height) +
                       (placement == Placement::kAtPageEnd ? " at page end" : " at page start"));
          PageGuardedBuffer src(SourceSize(width, height), placement);
          // Mostly random bytes, with runs of extremes to drive the clamps.
          for (size_t i = 0; i < src.size(); ++i) {
            const uint32_t r = rng();
            // The top byte of the random number is below 32 for about one byte in eight. In that
            // case the lowest bit picks 255 or 0; otherwise the low byte is used as it is.
            src[i] = (r >> 24) < 32 ? ((r & 1) ? 255 : 0) : static_cast<uint8_t>(r);
          }
          PageGuardedBuffer expected(I420Size(width, height), placement);
          PageGuardedBuffer actual(I420Size(width, height), placement);
          // Both outputs start out equal, so bytes that neither converter touches do not count as
          // a difference.
          expected.Fill(0x11);
          actual.Fill(0x11);
          Convert(plain, src.data(), expected.data(), width, height);
          Convert(impl, src.data(), actual.data(), width, height);
          ASSERT_EQ(Bytes(actual), Bytes(expected));
        }
      }
    }
  }
}

TEST(RgbToI420, SimdImplementationsMatchOnSaturatedColours) {
  // Every combination of 0, 1, 128, 254, 255 per channel across a 40-wide picture.
  const uint8_t levels[] = {0, 1, 128, 254, 255};
  const int width = 40, height = 2;
  // Holds 125 colours of three bytes, 375 bytes in all.
  std::vector<uint8_t> pixels;
  for (uint8_t b : levels)
    for (uint8_t g : levels)
      for (uint8_t r : levels) pixels.insert(pixels.end(), {b, g, r});
  const Implementation plain = Implementations().front();
  // Each picture takes 240 bytes, so two pictures cover the list, the second wrapping round to the
  // first colours. This relies on 40 * 3 = 120 being a multiple of four: with row padding, source
  // bytes would no longer line up with the colour list.
  for (size_t offset = 0; offset < pixels.size(); offset += 3 * width * height) {
    PageGuardedBuffer src(SourceSize(width, height));
    for (size_t i = 0; i < src.size(); ++i) src[i] = pixels[(offset + i) % pixels.size()];
    PageGuardedBuffer expected(I420Size(width, height));
    Convert(plain, src.data(), expected.data(), width, height);
    // Checks the reference against the formula first, so the comparisons below rest on a confirmed
    // result.
    ASSERT_EQ(Bytes(expected), FormulaI420(src.data(), width, height));
    for (const Implementation& impl : Implementations()) {
      if (!impl.runnable) continue;
      PageGuardedBuffer actual(I420Size(width, height));
      Convert(impl, src.data(), actual.data(), width, height);
      EXPECT_EQ(Bytes(actual), Bytes(expected)) << impl.name;
    }
  }
}

TEST(RgbToI420, HeightZeroOrOneWritesNothing) {
  for (const Implementation& impl : Implementations()) {
    if (!impl.runnable) continue;
    for (int height : {0, 1}) {
      const int width = 64;
      // Only one row is allocated, so a converter that went on to read a second row would hit the
      // guard page.
      PageGuardedBuffer src(SourceSize(width, 1));
      src.Fill(200);
      // Room for a full two-row picture, so an unwanted write lands inside the buffer and shows
      // up. Grey 200 would give luma 200 and chroma 128, neither of which equals the 0xCD fill.
      PageGuardedBuffer dst(I420Size(width, 2));
      dst.Fill(0xCD);
      Convert(impl, src.data(), dst.data(), width, height);
      EXPECT_EQ(Bytes(dst), std::vector<uint8_t>(dst.size(), 0xCD)) << impl.name << " " << height;
    }
  }
}

// The arguments are MMX support, then SSE2 support. SSE2 wins whether or not MMX is present, and
// the plain converter is the fallback.
TEST(RgbToI420, ChoiceFollowsTheProcessorFeatures) {
  EXPECT_EQ(ChooseRgb24ToI420(false, false), ConvertRgb24ToI420Scalar);
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
  EXPECT_EQ(ChooseRgb24ToI420(true, true), ConvertRgb24ToI420Sse2);
  EXPECT_EQ(ChooseRgb24ToI420(false, true), ConvertRgb24ToI420Sse2);
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
  EXPECT_EQ(ChooseRgb24ToI420(true, false), ConvertRgb24ToI420Mmx);
#endif
  EXPECT_EQ(SelectedRgb24ToI420(), ChooseRgb24ToI420(CpuHasMmx(), CpuHasSse2()));
#if defined(__x86_64__)
  // Both instruction sets belong to the x86-64 baseline, so a false result here would mean the
  // detection is broken.
  EXPECT_TRUE(CpuHasMmx());
  EXPECT_TRUE(CpuHasSse2());
#endif
}

// The entry point takes neither table nor locator, so this checks that what it uses by itself
// gives the same bytes as passing them explicitly.
TEST(RgbToI420, EntryPointGivesThePlainOutput) {
  std::mt19937 rng(480);
  const int width = 480, height = 360;
  PageGuardedBuffer src(SourceSize(width, height));
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(rng());
  PageGuardedBuffer expected(I420Size(width, height));
  PageGuardedBuffer actual(I420Size(width, height));
  ConvertRgb24ToI420Scalar(src.data(), expected.data(), width, height, RgbToYuvCoefficients,
                           LocateI420Planes);
  ConvertRgb24ToI420(src.data(), actual.data(), width, height);
  EXPECT_EQ(Bytes(actual), Bytes(expected));
}

TEST(RgbToI420DeathTest, GuardPageFaults) {
  // This style runs the test program afresh for each death check instead of continuing from a bare
  // fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PageGuardedBuffer end(10);
  PageGuardedBuffer start(10, Placement::kAtPageStart);
  // The reads below discard their result, and volatile keeps the compiler from removing them. This
  // pointer is the first byte of the guard page, and `before` is the last byte of the other
  // buffer's guard page.
  volatile uint8_t* after = end.data() + end.size();
  volatile uint8_t* before = start.data() - 1;
  EXPECT_DEATH((void)*after, "");
  EXPECT_DEATH((void)*before, "");
}

}  // namespace
}  // namespace zorvex
