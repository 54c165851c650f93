// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/subtitle_raster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "subtitles/presentation/text_engine.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace zorvex {
namespace {

// Draws text into bitmaps and reads back where the ink falls, to pin down bitmap size, wrapping,
// centring, reading direction and the cap on height. The bitmaps are then followed into
// BitmapToOverlayBitmap, which turns them into palette indices, and DrawAssSubtitleText is
// compared with plain drawing of the cleaned text. Pixels are stored bottom row first; Ink hides
// that, so the checks built on it count rows from the top. One row of text is as tall as the font
// height passed in, which is why expected heights are multiples of kL.
constexpr int kL = 40;

// Keeps the bitmap together with the pointer into its pixels, since bits is usable only while the
// bitmap lives. When nothing is drawn, DrawSubtitleText leaves bits alone and the null set here
// remains.
struct Drawn {
  std::unique_ptr<SubtitleBitmap> bitmap;
  void* bits = nullptr;
};

Drawn Draw(std::u16string_view text, int maxWidth, int fontHeight = kL) {
  Drawn d;
  d.bitmap = DrawSubtitleText(text.data(), int(text.size()), &d.bits, maxWidth, fontHeight);
  return d;
}

// The height must be the one the text is drawn at, or the measured width will not match the
// bitmap's.
int Width(std::u16string_view text, int height = kL) { return MeasureText(text, height).width; }

bool Ink(const SubtitleBitmap& b, int x, int y) {
  return b.pixels()[size_t(b.height() - 1 - y) * size_t(b.width()) + size_t(x)] == kTextColour;
}

// Count of text pixels in picture rows [top, bottom).
int InkInRows(const SubtitleBitmap& b, int top, int bottom) {
  int n = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < b.width(); ++x) n += Ink(b, x, y);
  }
  return n;
}

// Horizontal centre of the ink in rows [top, bottom), or -1 without ink.
double InkCentre(const SubtitleBitmap& b, int top, int bottom) {
  // Both ends start outside the bitmap, so right is still negative if no ink is met. The + 1
  // counts the last pixel's own width: ink in columns 10 to 19 has its centre at 15.
  int left = b.width(), right = -1;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < b.width(); ++x) {
      if (Ink(b, x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return right < 0 ? -1 : (left + right + 1) / 2.0;
}

// Writes a drawn bitmap as a grey PNG for people to look at.
void WritePng(const SubtitleBitmap& b, const std::string& name) {
  // The ASSERT macros need a function that returns void. A failure here is recorded and ends this
  // helper, while the calling test runs on.
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = b.width();
  ctx->height = b.height();
  ctx->pix_fmt = AV_PIX_FMT_GRAY8;
  ctx->time_base = {1, 25};
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->width = b.width();
  frame->height = b.height();
  frame->format = AV_PIX_FMT_GRAY8;
  ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      // libavutil may pad each row for alignment, so rows are stepped by linesize and not by the
      // width. The background is 40 rather than 0, which keeps the bitmap's extent visible on a
      // black page.
      frame->data[0][y * frame->linesize[0] + x] = Ink(b, x, y) ? 255 : 40;
    }
  }
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(avcodec_send_frame(ctx, frame), 0);
  // PNG compresses each picture by itself, so the packet is ready straight after the one frame,
  // with no flush.
  ASSERT_EQ(avcodec_receive_packet(ctx, packet), 0);
  std::string path = test::OutputDir("raster") + "/" + name + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(packet->data, 1, size_t(packet->size), f);
  std::fclose(f);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}

// Wrapped layouts: every case sets maxWidth from the measured width of the
// long line so the expectation holds for any installed face.
TEST(DrawSubtitleText, OneNarrowLineIsExactlyTheMeasuredSize) {
  const std::u16string text = u"Hello subtitles";
  const TextExtent measured = MeasureText(text, kL);
  // The 100 spare pixels rule out a wrap and show that the bitmap shrinks to the text instead of
  // filling maxWidth.
  Drawn d = Draw(text, measured.width + 100);
  ASSERT_NE(d.bitmap, nullptr);
  EXPECT_EQ(d.bits, d.bitmap->pixels());
  EXPECT_EQ(d.bitmap->width(), measured.width);
  EXPECT_EQ(d.bitmap->height(), kL);
  EXPECT_GT(InkInRows(*d.bitmap, 0, kL), 0);
}

TEST(DrawSubtitleText, TwoNarrowLinesAreDrawnWholeAndCentred) {
  const std::u16string first = u"Short";
  const std::u16string second = u"A much longer second line";
  const std::u16string text = first + u"\r\n" + second;
  Drawn d = Draw(text, 2000);
  ASSERT_NE(d.bitmap, nullptr);
  EXPECT_EQ(d.bitmap->width(), std::max(Width(first), Width(second)));
  // CR LF counts as one break; taken as two, it could not be told here from an empty line, which
  // has a test of its own below.
  EXPECT_EQ(d.bitmap->height(), 2 * kL);
  const double middle = d.bitmap->width() / 2.0;
  // Ink leaves out the blank space at the sides of the glyphs, so the centre may be off by a
  // quarter row, 10 pixels at kL 40.
  EXPECT_NEAR(InkCentre(*d.bitmap, 0, kL), middle, kL / 4.0);
  EXPECT_NEAR(InkCentre(*d.bitmap, kL, 2 * kL), middle, kL / 4.0);
}

TEST(DrawSubtitleText, ThreeLfLinesWithAWideFirstLineUseTheRowsTheyWrapTo) {
  const std::u16string wide = u"The first line is rather wide";
  const std::u16string text = wide + u"\nabc\nxyz";
  const int maxWidth = Width(wide) * 3 / 4;
  ASSERT_GE(maxWidth * 2, Width(wide));
  Drawn d = Draw(text, maxWidth);
  ASSERT_NE(d.bitmap, nullptr);
  // Once a piece wraps, the bitmap takes the full maxWidth, and the short pieces are centred in
  // that width.
  EXPECT_EQ(d.bitmap->width(), maxWidth);
  EXPECT_EQ(d.bitmap->height(), 4 * kL);
  // The wide piece wraps over rows 0 and 1; the others start at 2 L and 3 L.
  for (int row = 0; row < 4; ++row) {
    EXPECT_GT(InkInRows(*d.bitmap, row * kL, (row + 1) * kL), 0) << "row " << row;
  }
  EXPECT_NEAR(InkCentre(*d.bitmap, 2 * kL, 3 * kL), maxWidth / 2.0, kL / 4.0);
  WritePng(*d.bitmap, "three-pieces");
}

TEST(DrawSubtitleText, EmptyLineBetweenDoubleBreaksDisappears) {
  const std::u16string wide = u"The first line is rather wide";
  const int maxWidth = Width(wide) * 3 / 4;
  Drawn d = Draw(wide + u"\r\n\r\nend", maxWidth);
  ASSERT_NE(d.bitmap, nullptr);
  EXPECT_EQ(d.bitmap->width(), maxWidth);
  // Two rows for the wide piece and one for "end" make 3 kL, or 120; the empty piece between the
  // breaks adds no row.
  EXPECT_EQ(d.bitmap->height(), 3 * kL);
  EXPECT_GT(InkInRows(*d.bitmap, 2 * kL, 3 * kL), 0);
}

TEST(DrawSubtitleText, LineWrappingOnceTakesTwoRows) {
  struct Case {
    const char16_t* text;
    const char* why;
  } cases[] = {
      {u"wrapped at the space between words", "spaces"},
      {u"中文字幕在两个汉字之间换行显示", "between CJK characters"},
      {u"Supercalifragilisticexpialidocious", "a word longer than a line"},
  };
  for (const Case& c : cases) {
    // Half the width would not do: a row ends at a space or a character
    // boundary, so two halves need a third row.
    const int width = Width(c.text);
    // At three fifths, a text 500 wide gets rows of 300, so the first row may leave up to 100
    // unused and the rest still fits in the second.
    const int maxWidth = width * 3 / 5;
    Drawn d = Draw(c.text, maxWidth);
    ASSERT_NE(d.bitmap, nullptr) << c.why;
    EXPECT_EQ(d.bitmap->width(), maxWidth) << c.why;
    EXPECT_EQ(d.bitmap->height(), 2 * kL) << c.why;
    EXPECT_GT(InkInRows(*d.bitmap, 0, kL), 0) << c.why;
    EXPECT_GT(InkInRows(*d.bitmap, kL, 2 * kL), 0) << c.why;
  }
}

TEST(DrawSubtitleText, ManyPiecesAreAllKept) {
  // Twelve pieces, more than a fixed table of ten would hold.
  std::u16string text = u"The first line is rather wide";
  const int maxWidth = Width(text) * 3 / 4;
  for (int i = 0; i < 11; ++i) text += u"\nline";
  Drawn d = Draw(text, maxWidth);
  ASSERT_NE(d.bitmap, nullptr);
  // The first piece wraps to two rows and the eleven short ones take one each, 13 in all.
  EXPECT_EQ(d.bitmap->height(), 13 * kL);
  EXPECT_GT(InkInRows(*d.bitmap, 12 * kL, 13 * kL), 0);
}

TEST(DrawSubtitleText, FontHeightZeroMeansSixty) {
  Drawn d = Draw(u"Sixty", 2000, 0);
  ASSERT_NE(d.bitmap, nullptr);
  EXPECT_EQ(d.bitmap->height(), 60);
  // The width is measured at 60 outright, so the test shows that glyph size as well as row height
  // follows the default.
  EXPECT_EQ(d.bitmap->width(), Width(u"Sixty", 60));
}

TEST(DrawSubtitleText, NothingToDrawGivesNoBitmap) {
  // A marker that is neither null nor a real address: finding it unchanged proves that bits is not
  // written when no bitmap is returned.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(DrawSubtitleText(u"", 0, &bits, 100, kL), nullptr);
  EXPECT_EQ(DrawSubtitleText(u"\n", 1, &bits, 100, kL), nullptr);  // 0 wide
  EXPECT_EQ(bits, reinterpret_cast<void*>(1));
}

TEST(BitmapToOverlayBitmap, DrawnSubtitleHasTransparentBlackAndOpaqueWhite) {
  Drawn d = Draw(u"Palette", 2000);
  ASSERT_NE(d.bitmap, nullptr);
  AVSubtitleRect rect = {};
  // Position is the caller's to set: the conversion fills in size, type and planes but must leave
  // x as it was.
  rect.x = 7;
  ASSERT_TRUE(BitmapToOverlayBitmap(*d.bitmap, d.bits, &rect));
  EXPECT_EQ(rect.x, 7);
  EXPECT_EQ(rect.w, d.bitmap->width());
  EXPECT_EQ(rect.h, d.bitmap->height());
  EXPECT_EQ(rect.linesize[0], rect.w);
  EXPECT_EQ(rect.type, SUBTITLE_BITMAP);
  // Only two colours come out, so glyph edges carry no grey levels. That is what lets Ink compare
  // against the single value kTextColour. The background takes index 0 because the top left pixel
  // is met first.
  ASSERT_EQ(rect.nb_colors, 2);
  const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
  EXPECT_EQ(palette[0], 0x00108080u);  // A 0, Y 16, U 128, V 128
  EXPECT_EQ(palette[1], 0xFFEB8080u);  // A 255, Y 235, U 128, V 128
  // The index plane runs top row first.
  for (int y = 0; y < rect.h; ++y) {
    for (int x = 0; x < rect.w; ++x) {
      ASSERT_EQ(rect.data[0][y * rect.w + x], Ink(*d.bitmap, x, y) ? 1 : 0) << x << "," << y;
    }
  }
  av_freep(&rect.data[0]);
  av_freep(&rect.data[1]);
}

TEST(BitmapToOverlayBitmap, PaletteInOrderOfFirstAppearanceConvertedToLimitedRange) {
  auto bitmap = SubtitleBitmap::Create(3, 2);
  ASSERT_NE(bitmap, nullptr);
  uint32_t* p = bitmap->pixels();
  // Bottom-up: the second half of the buffer is the top picture row.
  const uint32_t top[3] = {0x00FF0000, 0x00FFFFFF, 0x00FF0000};
  const uint32_t bottom[3] = {0x000000FF, 0x00000000, 0x00FFFFFF};
  std::copy(bottom, bottom + 3, p);
  std::copy(top, top + 3, p + 3);
  AVSubtitleRect rect = {};
  ASSERT_TRUE(BitmapToOverlayBitmap(*bitmap, bitmap->pixels(), &rect));
  ASSERT_EQ(rect.nb_colors, 4);
  const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
  EXPECT_EQ(palette[0], 0x00515AF0u);  // red: Y 81, U 90, V 240, alpha kept at 0
  EXPECT_EQ(palette[1], 0xFFEB8080u);  // white as drawn becomes opaque
  EXPECT_EQ(palette[2], 0x0029F06Eu);  // blue: Y 41, U 240, V 110
  EXPECT_EQ(palette[3], 0x00108080u);
  // Numbering follows the picture from its top row, not the buffer: red gets 0, white 1, red 0
  // again, then blue 2, black 3 and white 1. Reading in storage order would have given blue index
  // 0.
  const uint8_t expected[6] = {0, 1, 0, 2, 3, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rect.data[0][i], expected[i]) << i;
  av_freep(&rect.data[0]);
  av_freep(&rect.data[1]);
}

TEST(BitmapToOverlayBitmap, MoreThan256ColoursIsRefused) {
  auto bitmap = SubtitleBitmap::Create(257, 1);
  ASSERT_NE(bitmap, nullptr);
  // The values 0 to 256 are all different, one more than an 8-bit index can name.
  for (uint32_t i = 0; i < 257; ++i) bitmap->pixels()[i] = i;
  AVSubtitleRect rect = {};
  EXPECT_FALSE(BitmapToOverlayBitmap(*bitmap, bitmap->pixels(), &rect));
  // A refusal leaves the rect as it was, so the caller has nothing to free.
  EXPECT_EQ(rect.data[0], nullptr);
  EXPECT_EQ(rect.data[1], nullptr);
  EXPECT_EQ(rect.w, 0);
}

TEST(DrawAssSubtitleText, CleansLikeTheTextItStandsFor) {
  struct Case {
    const char16_t* event;
    const char16_t* cleaned;  // drawn the same; null: no bitmap
    const char* why;
  } cases[] = {
      {u"{\\an8\\b1}Hello\\Nworld", u"Hello\r\nworld", "override block, \\N"},
      {u"one\\ntwo", u"one\r\ntwo", "\\n"},
      {u"Word \r\n", u"Word", "final CR LF and the space before it"},
      {u"Word\r\n", u"Word", "final CR LF"},
      {u"Word\r", u"Word", "final CR"},
      {u"a}b", u"ab", "stray closing brace"},
      {u"x{\\N}y", u"xy", "\\N inside a block goes with it"},
      {u"{\\b1}Bold{\\b0} text", u"Bold text", "two blocks"},
      {u"\u25A0 square", nullptr, "leading black square"},
      {u"{\\p1}", nullptr, "nothing left"},
      {u"\r\n", nullptr, "only the final break"},
  };
  for (const Case& c : cases) {
    const std::u16string_view event(c.event);
    void* bits = nullptr;
    auto got = DrawAssSubtitleText(event.data(), int(event.size()), &bits, 2000, kL);
    if (c.cleaned == nullptr) {
      EXPECT_EQ(got, nullptr) << c.why;
      EXPECT_EQ(bits, nullptr) << c.why;
      continue;
    }
    // The expected text goes through the plain drawing path at the same width and height, so
    // cleaning is judged by equal pixels and not by looking at the cleaned string.
    Drawn want = Draw(c.cleaned, 2000);
    ASSERT_NE(got, nullptr) << c.why;
    ASSERT_NE(want.bitmap, nullptr) << c.why;
    ASSERT_EQ(got->width(), want.bitmap->width()) << c.why;
    ASSERT_EQ(got->height(), want.bitmap->height()) << c.why;
    // The sizes asserted above make both ranges equally long, which std::equal relies on when it
    // is given no end for the second.
    EXPECT_TRUE(std::equal(got->pixels(), got->pixels() + size_t(got->width()) * got->height(),
                           want.bitmap->pixels()))
        << c.why;
  }
}

TEST(DrawSubtitleText, ScriptsDrawWithoutMissingGlyphs) {
  struct Case {
    const char* name;
    const char16_t* text;
  } cases[] = {
      {"chinese", u"你好，世界！字幕测试"},
      {"japanese", u"こんにちは、世界。カタカナ"},
      {"korean", u"안녕하세요 세계"},
      {"latin-accents", u"Ça a été déjà vu: naïve façade, Ærø"},
      {"cyrillic", u"Привет, мир! Съешь же ещё"},
      {"arabic", u"مرحبا بالعالم"},
      {"hebrew", u"שלום עולם"},
  };
  for (const Case& c : cases) {
    // Ink alone proves little here, as a font's placeholder for a missing glyph is ink too; the
    // coverage check tells the two apart.
    EXPECT_TRUE(CanDrawAll(c.text)) << c.name;
    Drawn d = Draw(c.text, 2000, 48);
    ASSERT_NE(d.bitmap, nullptr) << c.name;
    EXPECT_EQ(d.bitmap->height(), 48) << c.name;
    EXPECT_GT(InkInRows(*d.bitmap, 0, 48), 0) << c.name;
    WritePng(*d.bitmap, c.name);
  }
}

// Centre of the widest run of empty columns between the first and last ink.
double WidestGapCentre(const SubtitleBitmap& b) {
  std::vector<bool> used(size_t(b.width()), false);
  for (int x = 0; x < b.width(); ++x) {
    // A column is settled by its first text pixel, so the scan down it stops there.
    for (int y = 0; y < b.height() && !used[size_t(x)]; ++y) used[size_t(x)] = Ink(b, x, y);
  }
  int best = 0;
  double centre = -1;
  for (int x = 0; x < b.width();) {
    if (used[size_t(x)]) {
      ++x;
      continue;
    }
    int end = x;
    while (end < b.width() && !used[size_t(end)]) ++end;
    // Runs touching either edge are margins and do not count. Empty columns 30 to 39 give x 30,
    // end 40 and centre 35; of equally wide runs the leftmost stays.
    if (x > 0 && end < b.width() && end - x > best) {
      best = end - x;
      centre = (x + end) / 2.0;
    }
    x = end;
  }
  return centre;
}

TEST(DrawSubtitleText, RightToLeftTextStartsAtTheRight) {
  // A short first word and a long second one: read from the right, the space
  // between them lies in the right half.
  const char16_t* texts[] = {u"ب بببببببببب", u"ש שששששששששש"};
  for (const char16_t* text : texts) {
    Drawn d = Draw(text, 2000);
    ASSERT_NE(d.bitmap, nullptr);
    // If a letter and the space were 10 pixels each and the long word 100, the space would be
    // centred at 105 of 120 when read from the right, a share of 0.875, and at 15, or 0.125, when
    // read from the left. The limits 0.7 and 0.3 leave room for real glyph widths.
    EXPECT_GT(WidestGapCentre(*d.bitmap), d.bitmap->width() * 0.7) << test::ToUtf8(text);
  }
  // And a left-to-right control.
  Drawn d = Draw(u"a aaaaaaaaaa", 2000);
  ASSERT_NE(d.bitmap, nullptr);
  EXPECT_LT(WidestGapCentre(*d.bitmap), d.bitmap->width() * 0.3);
}

TEST(DrawSubtitleText, DevanagariIsShapedWhenAFontHasIt) {
  const std::u16string text = u"नमस्ते दुनिया";
  // Coverage depends on the fonts installed, so a machine without this script skips the test and
  // does not fail it.
  if (!CanDrawAll(text)) GTEST_SKIP() << "no installed font covers Devanagari";
  Drawn d = Draw(text, 2000, 48);
  ASSERT_NE(d.bitmap, nullptr);
  WritePng(*d.bitmap, "devanagari");
}

TEST(DrawSubtitleText, TwoThreadsDrawTheSameAsOne) {
  const std::u16string texts[] = {u"Demuxer thread 字幕", u"Subtitle worker\nsecond line",
                                  u"مرحبا بالعالم", u"The first line is rather wide\nabc"};
  // Drawn on this thread before the others start, so the reference pixels owe nothing to
  // concurrent drawing.
  std::vector<std::vector<uint32_t>> reference;
  for (const auto& t : texts) {
    Drawn d = Draw(t, 300);
    ASSERT_NE(d.bitmap, nullptr);
    reference.emplace_back(d.bitmap->pixels(),
                           d.bitmap->pixels() + size_t(d.bitmap->width()) * d.bitmap->height());
  }
  std::atomic<int> finished{0};
  std::atomic<int> mismatches{0};
  auto body = [&](int offset) {
    for (int i = 0; i < 40; ++i) {
      // The offset keeps the threads one text apart at equal i, and over 40 rounds each thread
      // draws each of the four texts ten times.
      const size_t k = size_t(i + offset) % std::size(texts);
      Drawn d = Draw(texts[k], 300);
      if (d.bitmap == nullptr ||
          !std::equal(reference[k].begin(), reference[k].end(), d.bitmap->pixels())) {
        // Threads only count what went wrong; the verdict is given on the test's own thread after
        // both have ended.
        ++mismatches;
      }
      if (i % 10 == 0) ReleaseCachedFaces();  // reopening races with the other thread's drawing
    }
    ++finished;
  };
  std::thread a(body, 0);
  std::thread b(body, 1);
  const bool done = test::WaitFor([&] { return finished.load() == 2; }, 60000);
  // The joins come before the assertion because a failed ASSERT returns at once, and destroying a
  // std::thread that is still joinable ends the program.
  a.join();
  b.join();
  ASSERT_TRUE(done) << "the two drawing threads did not finish";
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

// The lowest picture row with ink when text is drawn in a box of maxWidth
// that is tall enough for anything: what the wrap really makes.
int RowsTheWrapMakes(std::u16string_view text, int maxWidth) {
  // 64 rows are far more than the samples need, at most 15 words in rows at least half the text
  // wide. The box's own height therefore never limits the result.
  const int tall = 64 * kL;
  std::vector<uint32_t> pixels(size_t(maxWidth) * tall, 0);
  DrawTextInBox({pixels.data(), maxWidth, tall}, {0, 0, maxWidth, tall}, text, kL);
  int last = -1;
  for (int y = 0; y < tall; ++y) {
    const uint32_t* row = pixels.data() + size_t(tall - 1 - y) * size_t(maxWidth);
    for (int x = 0; x < maxWidth; ++x) {
      if (row[x] == kTextColour) last = y;
    }
  }
  // A lowest ink line of 95 lies in the third row: 95 / 40 + 1 = 3. With no ink the answer is 0.
  return last < 0 ? 0 : last / kL + 1;
}

TEST(DrawSubtitleText, HeightIsTheRowsTheWrapMakes) {
  // Greedy wrapping leaves the end of each row unused, so ceil(width /
  // maxWidth) can be a row short: the last row ("happened") was cut off.
  const char16_t* const words[] = {u"what",      u"happened", u"to",      u"the",
                                   u"wonderful", u"a",        u"morning", u"I",
                                   u"never",     u"expected", u"this",    u"at"};
  // The standard fixes the output of mt19937 for a given seed, and using % instead of a library
  // distribution keeps the word choice the same on every platform.
  std::mt19937 rng(5);
  int undercounted = 0;
  for (int sample = 0; sample < 60; ++sample) {
    std::u16string text;
    const int n = 6 + int(rng() % 10);
    for (int w = 0; w < n; ++w) {
      if (w > 0) text += u' ';
      text += words[rng() % std::size(words)];
    }
    const int width = Width(text);
    // From half the width up to just under it: for 400 that is 200 to 399, so each sample has to
    // wrap.
    const int maxWidth = width / 2 + int(rng() % unsigned(width / 2));
    Drawn d = Draw(text, maxWidth);
    ASSERT_NE(d.bitmap, nullptr);
    const int rows = RowsTheWrapMakes(text, maxWidth);
    // The rounded-up quotient for width 500 in 260 is 2; a wrap that really makes 3 rows is
    // counted here.
    if (rows > (width + maxWidth - 1) / maxWidth) ++undercounted;
    EXPECT_EQ(d.bitmap->height(), rows * kL) << test::ToUtf8(text) << " in " << maxWidth;
    // Ink in the bottom row shows that the height is not a row too large either.
    EXPECT_GT(InkInRows(*d.bitmap, d.bitmap->height() - kL, d.bitmap->height()), 0);
  }
  // The samples include texts the estimate got wrong.
  EXPECT_GT(undercounted, 0);
}

TEST(DrawSubtitleText, HeightCappedAtThePictureKeepsTheBottomRows) {
  std::u16string text;
  for (int i = 0; i < 30; ++i) text += u"line " + test::ToU16(std::to_string(i)) + u"\n";
  const int maxWidth = 400;
  Drawn full = Draw(text, maxWidth);
  ASSERT_NE(full.bitmap, nullptr);
  ASSERT_EQ(full.bitmap->height(), 30 * kL);
  // 293 pixels is deliberately not a whole number of rows, so the cut goes through the middle of
  // one.
  const int pictureHeight = 7 * kL + 13;
  Drawn capped;
  capped.bitmap =
      DrawSubtitleText(text.data(), int(text.size()), &capped.bits, maxWidth, kL, pictureHeight);
  ASSERT_NE(capped.bitmap, nullptr);
  ASSERT_EQ(capped.bitmap->height(), pictureHeight);
  ASSERT_EQ(capped.bitmap->width(), full.bitmap->width());
  // The bitmap's bottom sits at the same place on the picture: its rows are
  // the full bitmap's last rows.
  const int offset = full.bitmap->height() - pictureHeight;
  int differing = 0;
  for (int y = 0; y < pictureHeight; ++y) {
    for (int x = 0; x < capped.bitmap->width(); ++x) {
      differing += Ink(*capped.bitmap, x, y) != Ink(*full.bitmap, x, y + offset);
    }
  }
  EXPECT_EQ(differing, 0);
  // Two blank areas would also agree, so ink is required as well.
  EXPECT_GT(InkInRows(*capped.bitmap, 0, pictureHeight), 0);
}

TEST(DrawSubtitleText, VeryLongTextIsCutBeforeDrawing) {
  // A megabyte of text in one cue: drawn as its first units, not shaped whole.
  std::u16string text(1 << 20, u'W');
  Drawn longOne = Draw(text, 640);
  // The reference is cut by hand at the limit, and equal heights show that the text past it added
  // no rows.
  Drawn cut = Draw(std::u16string_view(text).substr(0, kMaxDrawnTextUnits), 640);
  ASSERT_NE(longOne.bitmap, nullptr);
  ASSERT_NE(cut.bitmap, nullptr);
  EXPECT_EQ(longOne.bitmap->height(), cut.bitmap->height());
  // A surrogate pair at the cut is not split.
  std::u16string emoji = std::u16string(kMaxDrawnTextUnits - 1, u'a') + u"\U0001F600";
  // The emoji takes two UTF-16 units, which makes the text one unit too long and puts the limit
  // between its halves.
  EXPECT_NE(Draw(emoji, 640).bitmap, nullptr);
}

}  // namespace
}  // namespace zorvex
