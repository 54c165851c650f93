// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/text_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex {
namespace {

TEST(TextEngine, FindsAHeavyCjkFace) {
  EXPECT_FALSE(PrimaryFontFile().empty());
  EXPECT_TRUE(CanDrawAll(u"微软雅黑字幕"));
}

// Every script people subtitle in has a face (fonts-noto-core): Thai and the
// Indic scripts used to draw as empty boxes.
TEST(TextEngine, EveryScriptHasAFace) {
  const char16_t* const lines[] = {
      u"你好，世界", u"こんにちは", u"안녕하세요", u"مرحبا بالعالم", u"שלום עולם",
      u"สวัสดีครับ", u"नमस्ते दुनिया", u"হ্যালো", u"வணக்கம்", u"Привет, мир", u"Γειά σου κόσμε",
      u"Zażółć gęślą jaźń", u"Günaydın, şimdi", u"Příliš žluťoučký", u"Mulțumesc",
  };
  std::u16string strip;
  for (const char16_t* line : lines) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(line).size()));
    EXPECT_TRUE(CanDrawAll(line));
    EXPECT_EQ(CountMissingGlyphs(line, 40), 0);
    strip += line;
    strip += u'\n';
  }
  EXPECT_EQ(CountMissingGlyphs(strip, 40), 0);
}

// The top row of ink of each blank-separated glyph of a one-line drawing.
std::vector<int> InkTops(std::u16string_view text, int lineHeight) {
  const int width = 4000;
  std::vector<uint32_t> pixels(size_t(width) * lineHeight, 0);
  DrawTextInBox({pixels.data(), width, lineHeight}, {0, 0, width, lineHeight}, text, lineHeight);
  auto ink = [&](int x, int y) { return pixels[size_t(lineHeight - 1 - y) * width + x] != 0; };
  std::vector<int> tops;
  int top = -1;
  for (int x = 0; x < width; ++x) {
    int columnTop = -1;
    for (int y = 0; y < lineHeight && columnTop < 0; ++y) {
      if (ink(x, y)) columnTop = y;
    }
    if (columnTop >= 0) {
      top = top < 0 ? columnTop : std::min(top, columnTop);
    } else if (top >= 0) {
      tops.push_back(top);
      top = -1;
    }
  }
  return tops;
}

// Letters whose top is the x-height, of Polish, Turkish, Romanian, French:
// one face at one size in one line. Some of them the CJK face lacks; from a
// fallback face sized by its own ascender they stood taller (3 px at 120 px
// lines, 6 px at 200 px with Noto Sans; more with DejaVu).
TEST(TextEngine, LatinLettersOfOneLineShareTheXHeight) {
  for (const char16_t* line : {u"x \u0105 x \u0119 x \u015F x \u0131 x \u0219 x \u00E7 x u x",
                               u"\u4E2D x \u0105 x \u0119 x \u0131 \u6587"}) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(line).size()));
    for (int lineHeight : {40, 64, 120, 200}) {
      const std::vector<int> tops = InkTops(line, lineHeight);
      std::vector<int> latin;
      for (size_t i = 0; i < tops.size(); ++i) latin.push_back(tops[i]);
      if (std::u16string_view(line)[0] == u'\u4E2D') {
        ASSERT_GE(latin.size(), 3u);
        latin.erase(latin.begin());  // the Han characters
        latin.pop_back();
      }
      ASSERT_GE(latin.size(), 4u);

      const auto [low, high] = std::minmax_element(latin.begin(), latin.end());
      EXPECT_LE(*high - *low, 1) << "line height " << lineHeight;
    }
  }
}

TEST(MeasureText, OneRowPerLineBreak) {
  struct Case {
    const char16_t* text;
    int lines;
    const char* why;
  } cases[] = {
      {u"one", 1, "no break"},
      {u"one\none", 2, "LF"},
      {u"one\rone", 2, "CR"},
      {u"one\r\none", 2, "CR LF is one break"},
      {u"one\n\none", 3, "an empty line between two LF"},
      {u"one\r\n", 1, "a final break opens no line"},
  };
  for (const Case& c : cases) {
    const TextExtent extent = MeasureText(c.text, 30);
    EXPECT_EQ(extent.height, 30 * c.lines) << c.why;
    EXPECT_EQ(extent.width, MeasureText(u"one", 30).width) << c.why;
  }
  EXPECT_EQ(MeasureText(u"", 30).width, 0);
  EXPECT_EQ(MeasureText(u"", 30).height, 0);
}

TEST(MeasureText, WidthIsTheWidestLineAndGrowsWithHeight) {
  const int a = MeasureText(u"short", 40).width;
  const int b = MeasureText(u"a rather longer line", 40).width;
  EXPECT_LT(a, b);
  EXPECT_EQ(MeasureText(u"short\na rather longer line\nshort", 40).width, b);
  EXPECT_GT(MeasureText(u"short", 80).width, a * 3 / 2);
}

std::vector<uint32_t> DrawInto(int width, int height, const TextBox& box, std::u16string_view text,
                               int lineHeight) {
  std::vector<uint32_t> pixels(size_t(width) * height, 0x12345678u);
  DrawTextInBox({pixels.data(), width, height}, box, text, lineHeight);
  return pixels;
}

TEST(DrawTextInBox, WritesNothingOutsideTheBox) {
  // A box in the middle of a larger buffer, text too wide and too tall for it.
  const int w = 200, h = 120;
  const TextBox box = {50, 30, 150, 90};
  const auto pixels = DrawInto(w, h, box, u"Far too much text for this small box\nand more", 30);
  int inside = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixels[size_t(h - 1 - y) * w + x];
      const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      if (!in) {
        ASSERT_EQ(p, 0x12345678u) << x << "," << y;
      } else if (p == kTextColour) {
        ++inside;
      }
    }
  }
  EXPECT_GT(inside, 0);
}

TEST(DrawTextInBox, OnlyTextColourOnClearedCells) {
  const int w = 300, h = 40;
  const auto pixels = DrawInto(w, h, {0, 0, w, h}, u"Mono ΑΒΓ 字", 40);
  for (uint32_t p : pixels) {
    ASSERT_TRUE(p == 0u || p == kTextColour || p == 0x12345678u) << std::hex << p;
  }
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

TEST(MeasureText, MillionCharacterLineDoesNotOverflow) {
  // 26.6 advances of a million wide glyphs sum past 2^31.
  const std::u16string shorter(100'000, u'W');
  const std::u16string longer(1'000'000, u'W');
  const int a = MeasureText(shorter, 90).width;
  const int b = MeasureText(longer, 90).width;
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace zorvex
