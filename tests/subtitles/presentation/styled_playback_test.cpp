// SPDX-License-Identifier: LGPL-2.1-or-later
// The styled subtitle look end to end: a counter clip (its frame number in
// the luma of its top rows) with an ASS script beside it or inside it,
// played through the public interface; a red square the script places is
// looked for in the delivered pictures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;
using test::Library;
using test::RecordedEvent;
using test::RecordingListener;

constexpr int kW = 320, kH = 180;
constexpr int kFrameMs = 40;
constexpr int kCounterRows = 8;
constexpr int kPlayTimeoutMs = 30000;

const char kCounterInput[] =
    "-f lavfi -i \"color=black:size=320x180:rate=25,format=yuv420p,"
    "geq=lum='if(lt(Y,8),16+N,16)':cb=128:cr=128\"";
const char kCounterOutput[] = " -t 2 -c:v libx264 -qp 0 -g 25 -pix_fmt yuv420p";

// PlayRes 160 x 90 on a 320 x 180 picture: the 20 x 20 square at (40, 30)
// covers (80, 60) to (120, 100), in red, from 0.4 s to 1.6 s.
const char kScript[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 90\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H0000FF00,&H00000000,&H00000000,0,0,0,0,"
    "100,100,0,0,1,0,0,7,0,0,0,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.40,0:00:01.60,Default,,0,0,0,,"
    "{\\pos(40,30)\\c&H0000FF&\\p1}m 0 0 l 20 0 20 20 0 20{\\p0}\n";

struct Seen {
  int index = -1;
  bool redInside = false;    // the square's centre is opaque red
  bool backgroundAround = false;  // just outside it the clip is untouched
  int reddish = 0;           // pixels of strong red chroma anywhere
};

Seen Look(const RecordedEvent& e) {
  Seen s;
  const uint8_t* y = e.picture.data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + (kW / 2) * (kH / 2);
  long sum = 0;
  for (int i = 0; i < kCounterRows * kW; ++i) sum += y[i];
  s.index = int(std::lround(double(sum) / (kCounterRows * kW))) - 16;
  auto at = [&](int x, int row) {
    return std::array<int, 3>{y[row * kW + x], u[(row / 2) * (kW / 2) + x / 2],
                              v[(row / 2) * (kW / 2) + x / 2]};
  };
  s.redInside = at(100, 80) == std::array<int, 3>{81, 90, 240};
  s.backgroundAround = at(76, 80) == std::array<int, 3>{16, 128, 128} &&
                       at(124, 80) == std::array<int, 3>{16, 128, 128} &&
                       at(100, 56) == std::array<int, 3>{16, 128, 128};
  for (int i = 0; i < (kW / 2) * (kH / 2); ++i) s.reddish += v[i] > 200;
  return s;
}

// Plays the media to its end; its kW x kH pictures.
std::vector<RecordedEvent> Pictures(const std::string& media, int style) {
  RecordingListener listener;
  listener.keepPictures = true;
  const std::u16string path = test::ToU16(media);
  CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &listener};
  params.subtitleStyle = style;
  IMediaFile* file = Library().createEx(&params);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  EXPECT_EQ(file->Open(), 1);
  EXPECT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, kPlayTimeoutMs));
  file->Close();
  Library().destroy(file);
  std::vector<RecordedEvent> out;
  for (const RecordedEvent& e : listener.Events()) {
    if (e.event == kEventPicture && e.width == kW && e.height == kH) out.push_back(e);
  }
  return out;
}

std::vector<Seen> Play(const std::string& media, int style) {
  std::vector<Seen> out;
  for (const RecordedEvent& e : Pictures(media, style)) out.push_back(Look(e));
  return out;
}

std::string Beside(const std::string& name, const std::string& clip, const std::string& subtitle,
                   const std::string& bytes) {
  const std::string dir = test::FreshDir(name);
  const std::string media = dir + "/movie" + fs::path(clip).extension().string();
  fs::copy_file(clip, media);
  std::ofstream(dir + "/" + subtitle, std::ios::binary) << bytes;
  return media;
}

TEST(StyledPlayback, TheSquareShowsWhereAndWhenTheScriptSaysInRed) {
  const std::string clip = test::MakeClip("styled_counter_2s.mp4", std::string(kCounterInput) + kCounterOutput);
  const std::string script = test::WriteFixtureFile("styled_square.ass", kScript);
  const std::string embedded = test::MakeClip(
      "styled_counter_embedded_2s.mkv", std::string(kCounterInput) + " -i '" + script + "'" +
                                            kCounterOutput + " -map 0:v -map 1:s -c:s ass");
  struct Case {
    const char* name;
    std::string media;
    int style;
    bool styled;  // the square is expected
  } cases[] = {
      {"file beside, styled", Beside("styled_beside", clip, "movie.ass", kScript), 1, true},
      {"embedded stream, styled", Beside("styled_embedded", embedded, "none.txt", ""), 1, true},
      {"file beside, plain", Beside("styled_beside_plain", clip, "movie.ass", kScript), 0, false},
      {"embedded stream, plain", Beside("styled_embedded_plain", embedded, "none.txt", ""), 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Seen> seen = Play(c.media, c.style);
    ASSERT_GT(seen.size(), 20u);
    int inside = 0;
    for (const Seen& s : seen) {
      const int t = s.index * kFrameMs;
      if (!c.styled) {
        EXPECT_EQ(s.reddish, 0) << "red at " << t << " ms in the plain look";
        continue;
      }
      if (t >= 400 + kFrameMs && t <= 1600 - kFrameMs) {
        ++inside;
        EXPECT_TRUE(s.redInside) << "no red square at " << t << " ms";
        EXPECT_TRUE(s.backgroundAround) << "square drawn beyond its place at " << t << " ms";
      } else if (t < 400 - kFrameMs || t > 1600 + kFrameMs) {
        EXPECT_EQ(s.reddish, 0) << "red at " << t << " ms, outside the event";
      }
    }
    if (c.styled) {
      EXPECT_GT(inside, 10);
    }
  }
}

// While paused the last picture goes out again: a half-transparent cue must
// not be blended onto it once more at every repeat.
TEST(StyledPlayback, PauseRepeatsTheHalfTransparentCueWithoutDarkeningIt) {
  // With sound: the pictures follow the audio pulled, and the time a repeat
  // is drawn at is the picture's.
  const std::string clip = test::MakeClip(
      "styled_counter_sound_2s.mp4",
      std::string(kCounterInput) + " -f lavfi -i sine=frequency=440:duration=2" + kCounterOutput +
          " -c:a aac");
  std::string script = kScript;
  script.replace(script.find("\\c&H0000FF&"), 11, "\\c&H0000FF&\\1a&H80&");
  const std::string media = Beside("styled_pause", clip, "movie.ass", script);
  RecordingListener listener;
  listener.keepPictures = true;
  const std::u16string path = test::ToU16(media);
  CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &listener};
  params.subtitleStyle = 1;
  IMediaFile* file = Library().createEx(&params);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Open(), 1);
  test::AudioPuller puller(file);
  auto squareShown = [&] {
    for (const RecordedEvent& e : listener.Events()) {
      if (e.event == kEventPicture && e.width == kW && Look(e).index * kFrameMs >= 600) return true;
    }
    return false;
  };
  ASSERT_TRUE(test::WaitFor(squareShown, kPlayTimeoutMs));
  file->Pause();
  const size_t pictures = listener.Count(kEventPicture);
  ASSERT_TRUE(listener.WaitForCount(kEventPicture, pictures + 4, 10000));
  std::vector<int> luma;
  for (const RecordedEvent& e : listener.Events()) {
    if (e.event == kEventPicture && e.width == kW) luma.push_back(e.picture[80 * kW + 100]);
  }
  puller.Stop();
  file->Close();
  Library().destroy(file);
  ASSERT_GE(luma.size(), 5u);
  // Half red over the clip's 16: between the two, and the same every time.
  const int last = luma.back();
  EXPECT_GT(last, 30);
  EXPECT_LT(last, 70);
  for (size_t i = luma.size() - 4; i < luma.size(); ++i) EXPECT_EQ(luma[i], last) << i;
}

// ---------------------------------------------------------------------------
// A font attached to the file: libass is given it, and a script naming a
// family only that font has draws in it.

// A real font whose family only the attachment has: Noto Serif with its
// names ("Noto Serif", "Noto Serif Regular") turned into "Zrvx Serif" in the
// name table, the same length, so no offset moves (FreeType does not check
// the table sums).
std::string RenamedSerifFont() {
  std::ifstream in("/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf", std::ios::binary);
  std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (font.size() < 12) return "";
  auto u16 = [&](size_t at) { return size_t{uint8_t(font[at])} << 8 | uint8_t(font[at + 1]); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  size_t nameAt = 0, nameSize = 0;
  for (size_t i = 0, n = u16(4); i < n && 12 + 16 * i + 16 <= font.size(); ++i) {
    const size_t record = 12 + 16 * i;
    if (font.compare(record, 4, "name") == 0) {
      nameAt = u32(record + 8);
      nameSize = u32(record + 12);
    }
  }
  if (nameAt == 0 || nameAt + nameSize > font.size()) return "";
  const std::string from = "Noto Serif", to = "Zrvx Serif";
  auto utf16be = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
  };
  int replaced = 0;
  for (const auto& [a, b] : {std::pair{from, to}, std::pair{utf16be(from), utf16be(to)}}) {
    for (size_t at = font.find(a, nameAt); at != std::string::npos && at + a.size() <= nameAt + nameSize;
         at = font.find(a, at + a.size())) {
      font.replace(at, a.size(), b);
      ++replaced;
    }
  }
  return replaced > 0 ? font : "";
}

std::string TextScript(const std::string& family) {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 90\n\n"
         "[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
         "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
         "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default," + family + ",24,&H00FFFFFF,&H0000FF00,&H00000000,&H00000000,0,0,0,0,"
         "100,100,0,0,1,0,0,7,0,0,0,1\n\n"
         "[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:00.20,0:00:01.80,Default,,0,0,0,,{\\pos(8,30)}Hamburg fish\n";
}

// The luma below the counter rows of the first picture well inside the cue
// (frames 10 to 40: 0.4 s to 1.6 s). The clip is black there, so any of
// them shows the same, whichever the pacing dropped.
std::vector<uint8_t> LumaInsideTheCue(const std::string& media) {
  for (const RecordedEvent& e : Pictures(media, 1)) {
    const int index = Look(e).index;
    if (index >= 10 && index <= 40) {
      return std::vector<uint8_t>(e.picture.begin() + kCounterRows * kW, e.picture.begin() + kW * kH);
    }
  }
  ADD_FAILURE() << "no picture inside the cue from " << media;
  return {};
}

TEST(StyledPlayback, AFontAttachedToTheFileDrawsTheFamilyOnlyItHas) {
  const std::string font = RenamedSerifFont();
  ASSERT_FALSE(font.empty());
  const std::string fontPath = test::WriteFixtureFile("zrvx_serif.ttf", font);
  const std::string attached = TextScript("Zrvx Serif");
  const std::string scriptPath = test::WriteFixtureFile("styled_attached_font.ass", attached);
  const std::string attach = " -attach '" + fontPath + "' -metadata:s:t mimetype=application/x-truetype-font";
  const std::string clip = test::MakeClip("styled_counter_2s.mp4", std::string(kCounterInput) + kCounterOutput);
  const std::string withFont = test::MakeClip(
      "styled_counter_font_2s.mkv", std::string(kCounterInput) + attach + kCounterOutput);
  const std::string embeddedWithFont = test::MakeClip(
      "styled_counter_embedded_font_2s.mkv", std::string(kCounterInput) + " -i '" + scriptPath + "'" +
                                                 attach + kCounterOutput + " -map 0:v -map 1:s -c:s ass");
  // Labelled only by its name, as some muxers write fonts.
  const std::string fontByName = test::WriteFixtureFile("ZRVX_SERIF.TTF", font);
  const std::string byName = test::MakeClip(
      "styled_counter_font_by_name_2s.mkv",
      std::string(kCounterInput) + " -attach '" + fontByName +
          "' -metadata:s:t mimetype=application/octet-stream" + kCounterOutput);
  const std::string embeddedWithout = test::MakeClip(
      "styled_counter_embedded_nofont_2s.mkv", std::string(kCounterInput) + " -i '" + scriptPath +
                                                   "'" + kCounterOutput + " -map 0:v -map 1:s -c:s ass");
  // What the renamed font draws: the script naming the installed family.
  const std::vector<uint8_t> serif =
      LumaInsideTheCue(Beside("font_reference", clip, "movie.ass", TextScript("Noto Serif")));
  ASSERT_FALSE(serif.empty());
  int lit = 0;
  for (uint8_t y : serif) lit += y > 200;
  ASSERT_GT(lit, 100) << "no text drawn";
  struct Case {
    const char* name;
    std::string media;
    bool serif;  // the attached font is there to draw the family
  } cases[] = {
      {"embedded script, font attached", Beside("font_embedded", embeddedWithFont, "none.txt", ""), true},
      {"script beside, font attached", Beside("font_beside", withFont, "movie.ass", attached), true},
      {"script beside, font attached as .TTF data", Beside("font_by_name", byName, "movie.ass", attached),
       true},
      {"embedded script, no font", Beside("font_embedded_none", embeddedWithout, "none.txt", ""), false},
      {"script beside, no font", Beside("font_beside_none", clip, "movie.ass", attached), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> luma = LumaInsideTheCue(c.media);
    ASSERT_EQ(luma.size(), serif.size());
    int lit = 0;
    for (uint8_t y : luma) lit += y > 200;
    EXPECT_GT(lit, 100) << "no text drawn";
    if (c.serif) {
      EXPECT_TRUE(luma == serif) << "not drawn in the attached font";
    } else {
      EXPECT_FALSE(luma == serif) << "the family was found without the attachment";
    }
  }
}

}  // namespace
}  // namespace zorvex
