// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/styled_subtitles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "subtitles/presentation/ass_image_blend.h"
#include "subtitles/presentation/blend.h"

namespace zorvex {
namespace {

// A w x h I420 frame of one colour.
struct Frame {
  Frame(int w, int h, uint8_t y, uint8_t u, uint8_t v)
      : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2) {
    std::memset(bytes.data(), y, static_cast<size_t>(w) * h);
    std::memset(bytes.data() + static_cast<size_t>(w) * h, u, static_cast<size_t>(w / 2) * (h / 2));
    std::memset(bytes.data() + static_cast<size_t>(w) * h * 5 / 4, v,
                static_cast<size_t>(w / 2) * (h / 2));
  }
  PicturePlanes Planes() { return I420FramePlanes(bytes.data(), width, height); }
  uint8_t Y(int x, int y) const { return bytes[static_cast<size_t>(y) * width + x]; }
  uint8_t U(int x, int y) const {
    return bytes[static_cast<size_t>(width) * height + static_cast<size_t>(y / 2) * (width / 2) + x / 2];
  }
  uint8_t V(int x, int y) const {
    return bytes[static_cast<size_t>(width) * height * 5 / 4 +
                 static_cast<size_t>(y / 2) * (width / 2) + x / 2];
  }
  int width, height;
  std::vector<uint8_t> bytes;
};

// ---------------------------------------------------------------------------
// The blend itself: one libass image gives the same bytes as the palette
// blender given the same pixels (palette index = coverage).

TEST(BlendAssImages, MatchesThePaletteBlenderAtEveryPlacement) {
  std::mt19937 random(7);
  const int W = 37, H = 23;  // odd: lone chroma columns and rows at the edges
  for (int round = 0; round < 300; ++round) {
    const int w = 1 + static_cast<int>(random() % 14);
    const int h = 1 + static_cast<int>(random() % 12);
    const int x = static_cast<int>(random() % (W - w + 1));
    const int y = static_cast<int>(random() % (H - h + 1));
    const uint32_t r = random() % 256, g = random() % 256, b = random() % 256;
    const uint32_t transparency = round % 3 == 0 ? 0 : random() % 256;
    std::vector<uint8_t> coverage(static_cast<size_t>(w) * h);
    for (uint8_t& c : coverage) c = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random() % 256);

    ASS_Image image{};
    image.w = w;
    image.h = h;
    image.stride = w;
    image.bitmap = coverage.data();
    image.color = r << 24 | g << 16 | b << 8 | transparency;
    image.dst_x = x;
    image.dst_y = y;

    std::vector<uint32_t> palette(256);
    const YuvColour c = RgbToLimitedYuv(r, g, b);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t a = blend_detail::DivideBy255(i * (255 - transparency));
      palette[i] = a << 24 | c.y << 16 | c.u << 8 | c.v;
    }
    OverlayBitmap rect{};
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    rect.data[0] = coverage.data();
    rect.data[1] = reinterpret_cast<uint8_t*>(palette.data());
    rect.linesize[0] = w;

    Frame styled(W, H, 90, 100, 160), plain(W, H, 90, 100, 160);
    for (size_t i = 0; i < styled.bytes.size(); ++i) {
      styled.bytes[i] = plain.bytes[i] = static_cast<uint8_t>(random());
    }
    BlendAssImages(styled.Planes(), &image, W, H);
    BlendOverlayBitmap(plain.Planes(), &rect, W, H);
    ASSERT_EQ(styled.bytes, plain.bytes)
        << "round " << round << ": " << w << "x" << h << " at " << x << "," << y;
  }
}

TEST(BlendAssImages, ImagesReachingOutsideThePictureAreCut) {
  Frame frame(16, 16, 16, 128, 128);
  std::vector<uint8_t> coverage(20 * 20, 255);
  ASS_Image image{};
  image.w = image.h = image.stride = 20;
  image.bitmap = coverage.data();
  image.color = 0xFFFFFF00u;
  image.dst_x = -5;
  image.dst_y = 6;
  BlendAssImages(frame.Planes(), &image, 16, 16);
  EXPECT_EQ(frame.Y(0, 6), 235);
  EXPECT_EQ(frame.Y(14, 15), 235);
  EXPECT_EQ(frame.Y(15, 5), 16);
  EXPECT_EQ(frame.bytes.size(), 16u * 16 * 3 / 2);
}

// ---------------------------------------------------------------------------
// Scripts drawn through libass onto a picture twice the script's size.

constexpr uint8_t kBgY = 16, kBgU = 128, kBgV = 128;
// Opaque red in limited range (the conversion the plain look uses).
constexpr uint8_t kRedY = 81, kRedU = 90, kRedV = 240;

std::string Script(const std::string& events) {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\nWrapStyle: 0\n\n"
         "[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
         "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
         "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H0000FF00,&H00000000,&H00000000,0,0,0,0,"
         "100,100,0,0,1,0,0,7,0,0,0,1\n\n"
         "[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n" +
         events;
}

std::unique_ptr<StyledSubtitles> Load(const std::string& events) {
  auto styled = StyledSubtitles::Create();
  EXPECT_NE(styled, nullptr);
  if (styled == nullptr) return nullptr;
  EXPECT_TRUE(styled->LoadScript(Script(events)));
  return styled;
}

Frame DrawAt(StyledSubtitles& styled, int64_t ms) {
  Frame frame(768, 576, kBgY, kBgU, kBgV);
  styled.Draw(frame.Planes(), frame.width, frame.height, ms);
  return frame;
}

// A 40 x 40 square of the script at (100, 100) is 80 x 80 at (200, 200).
TEST(StyledSubtitles, PositionAndColourFollowTheScriptScaledToThePicture) {
  auto styled = Load(
      "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,"
      "{\\pos(100,100)\\c&H0000FF&\\p1}m 0 0 l 40 0 40 40 0 40{\\p0}\n");
  ASSERT_NE(styled, nullptr);
  const Frame f = DrawAt(*styled, 1000);
  for (auto [x, y] : {std::pair{202, 202}, {240, 240}, {277, 277}}) {
    EXPECT_EQ(f.Y(x, y), kRedY) << x << "," << y;
    EXPECT_EQ(f.U(x, y), kRedU) << x << "," << y;
    EXPECT_EQ(f.V(x, y), kRedV) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{196, 240}, {284, 240}, {240, 196}, {240, 284}, {100, 100}}) {
    EXPECT_EQ(f.Y(x, y), kBgY) << x << "," << y;
    EXPECT_EQ(f.U(x, y), kBgU) << x << "," << y;
  }
  // Outside the event's time nothing is drawn.
  const Frame after = DrawAt(*styled, 2500);
  EXPECT_EQ(after.Y(240, 240), kBgY);
}

TEST(StyledSubtitles, FadeRisesFromNothingToTheFullColour) {
  auto styled = Load(
      "Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,"
      "{\\fad(400,400)\\pos(100,100)\\c&H0000FF&\\p1}m 0 0 l 40 0 40 40 0 40{\\p0}\n");
  ASSERT_NE(styled, nullptr);
  const int start = DrawAt(*styled, 0).Y(240, 240);
  const int middle = DrawAt(*styled, 200).Y(240, 240);
  const int full = DrawAt(*styled, 1000).Y(240, 240);
  const int ending = DrawAt(*styled, 1800).Y(240, 240);
  EXPECT_EQ(start, kBgY);
  EXPECT_GT(middle, kBgY + 10);
  EXPECT_LT(middle, kRedY - 10);
  EXPECT_EQ(full, kRedY);
  EXPECT_GT(ending, kBgY + 10);
  EXPECT_LT(ending, kRedY - 10);
}

// Karaoke: a syllable shows in the secondary colour (green) until its time
// comes, then in the primary (white).
TEST(StyledSubtitles, KaraokeSyllablesTurnFromSecondaryToPrimaryInTurn) {
  auto styled = Load(
      "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,"
      "{\\pos(20,100)\\k100}HHHH{\\k100}HHHH\n");
  ASSERT_NE(styled, nullptr);
  struct Counts {
    int white = 0, green = 0;
    double whiteX = 0, greenX = 0;
  };
  auto classify = [](const Frame& f) {
    Counts c;
    for (int y = 0; y < f.height; y += 2) {
      for (int x = 0; x < f.width; x += 2) {
        if (f.Y(x, y) < 120) continue;
        if (f.U(x, y) < 110 && f.V(x, y) < 110) {
          ++c.green;
          c.greenX += x;
        } else if (f.U(x, y) > 118 && f.U(x, y) < 138 && f.V(x, y) > 118 && f.V(x, y) < 138) {
          ++c.white;
          c.whiteX += x;
        }
      }
    }
    return c;
  };
  const Counts first = classify(DrawAt(*styled, 1500));
  ASSERT_GT(first.white, 20);
  ASSERT_GT(first.green, 20);
  // The text starts at x 40 of the picture; the first syllable is the left one.
  EXPECT_LT(first.whiteX / first.white, first.greenX / first.green);
  const Counts both = classify(DrawAt(*styled, 2500));
  EXPECT_GT(both.white, first.white + 20);
  EXPECT_EQ(both.green, 0);
}

// ---------------------------------------------------------------------------
// An embedded stream's events as the Demuxer gives them: the header, then one
// Matroska packet (ReadOrder first) per event.

const char kSquare[] = "{\\pos(100,100)\\c&H0000FF&\\p1}m 0 0 l 40 0 40 40 0 40{\\p0}";

std::unique_ptr<StyledSubtitles> Embedded() {
  auto styled = StyledSubtitles::Create();
  EXPECT_NE(styled, nullptr);
  if (styled == nullptr) return nullptr;
  const std::string header = Script("");
  styled->AddHeader(reinterpret_cast<const uint8_t*>(header.data()), header.size());
  return styled;
}

void Feed(StyledSubtitles& styled, int readOrder, int64_t startMs, int64_t durationMs,
          const std::string& text) {
  const std::string packet = std::to_string(readOrder) + ",0,Default,,0,0,0,," + text;
  styled.AddEvent(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), startMs,
                  durationMs);
}

bool SquareAt(StyledSubtitles& styled, int64_t ms) { return DrawAt(styled, ms).Y(240, 240) == kRedY; }

TEST(StyledSubtitles, EmbeddedEventsAreKeptTenMinutesBehindTheNewest) {
  auto styled = Embedded();
  ASSERT_NE(styled, nullptr);
  // 30 minutes of a 1.5 s event every 2 s; the last 10 minutes hold 300.
  for (int i = 0; i < 900; ++i) Feed(*styled, i, i * 2000, 1500, kSquare);
  EXPECT_GE(styled->EventCount(), 300u);
  EXPECT_LE(styled->EventCount(), 300u + 150 + 64);
  // A seek back within the bound draws the event at once, with no packet again.
  EXPECT_TRUE(SquareAt(*styled, 1500 * 1000 + 500));
  EXPECT_TRUE(SquareAt(*styled, 1798 * 1000 + 500));
  // One far behind is gone, and drawn again once the Demuxer meets its
  // packet after the seek back (libass forgot its ReadOrder with it).
  EXPECT_FALSE(SquareAt(*styled, 60 * 1000 + 500));
  Feed(*styled, 30, 60 * 1000, 1500, kSquare);
  EXPECT_TRUE(SquareAt(*styled, 60 * 1000 + 500));
  // The same packet again is a repeat: nothing more is held.
  const size_t held = styled->EventCount();
  Feed(*styled, 30, 60 * 1000, 1500, kSquare);
  EXPECT_EQ(styled->EventCount(), held);
}

TEST(StyledSubtitles, EmbeddedEventsHoldAtMostFourMebibytes) {
  auto styled = Embedded();
  ASSERT_NE(styled, nullptr);
  // 200 events of 64 KiB (a comment block makes them large), a second apart:
  // all within ten minutes, 12.5 MiB in all.
  const std::string text = kSquare + ("{" + std::string(64 * 1024, 'x') + "}");
  for (int i = 0; i < 200; ++i) Feed(*styled, i, i * 1000, 900, text);
  EXPECT_LE(styled->EventCount(), StyledSubtitles::kKeptBytes / text.size());
  EXPECT_GE(styled->EventCount(), StyledSubtitles::kKeptBytes / 2 / text.size());
  EXPECT_TRUE(SquareAt(*styled, 199 * 1000 + 500));
  EXPECT_FALSE(SquareAt(*styled, 10 * 1000 + 500));
}

}  // namespace
}  // namespace zorvex
