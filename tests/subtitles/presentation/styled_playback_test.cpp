// SPDX-License-Identifier: LGPL-2.1-or-later
// The styled subtitle look end to end: a counter clip (its frame number in
// the luma of its top rows) with an ASS script beside it or inside it,
// played through the public interface; a red square the script places is
// looked for in the delivered pictures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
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

std::vector<Seen> Play(const std::string& media, int style) {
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
  std::vector<Seen> out;
  for (const RecordedEvent& e : listener.Events()) {
    if (e.event == kEventPicture && e.width == kW && e.height == kH) out.push_back(Look(e));
  }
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

}  // namespace
}  // namespace zorvex
