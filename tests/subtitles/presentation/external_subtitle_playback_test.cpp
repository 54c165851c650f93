// SPDX-License-Identifier: LGPL-2.1-or-later
// End to end through the public interface: a media file with a subtitle file
// beside it, played by a host that records every picture. The clip is black
// with its frame number written into the luma of its top rows, so each
// delivered picture says which media time it shows; subtitle text is the only
// source of luma 235.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

constexpr int kW = 320, kH = 180, kFps = 25;
constexpr int kFrameMs = 1000 / kFps;
constexpr int kCounterRows = 8;
constexpr int kPlayTimeoutMs = 30000;

// The counter clip's input and its lossless encoding, so the numbers survive.
const char kCounterInput[] =
    "-f lavfi -i \"color=black:size=320x180:rate=25,format=yuv420p,"
    "geq=lum='if(lt(Y,8),16+N,16)':cb=128:cr=128\"";
std::string CounterOutput(int seconds) {
  return " -t " + std::to_string(seconds) + " -c:v libx264 -qp 0 -g 25 -pix_fmt yuv420p";
}

std::string CounterClip(int seconds) {
  return test::MakeClip("subtitle_counter_" + std::to_string(seconds) + "s.mp4",
                        kCounterInput + CounterOutput(seconds));
}

// A clip with a SubRip stream inside.
std::string CounterClipWithEmbeddedSubtitles() {
  const std::string srt =
      test::WriteFixtureFile("subtitle_counter_embedded.srt",
                             "1\n00:00:00,300 --> 00:00:00,900\nEmbedded one\n\n"
                             "2\n00:00:02,800 --> 00:00:03,600\nEmbedded two\n\n");
  return test::MakeClip(
      "subtitle_counter_embedded_4s.mkv",
      kCounterInput + (" -i '" + srt + "'") + CounterOutput(4) + " -map 0:v -map 1:s -c:s srt");
}

// What one delivered picture shows.
struct Frame {
  int index = -1;          // frame number of the clip
  int white = 0;           // luma-235 pixels below the middle
  int whiteTop = 0;        // luma-235 pixels above it, counter rows excluded
  uint32_t bottomCrc = 0;  // of the luma below the middle
};

Frame Analyse(const RecordedEvent& e) {
  Frame f;
  const uint8_t* y = e.picture.data();
  long sum = 0;
  for (int i = 0; i < kCounterRows * kW; ++i) sum += y[i];
  f.index = int(std::lround(double(sum) / (kCounterRows * kW))) - 16;
  for (int row = kCounterRows; row < kH; ++row) {
    for (int x = 0; x < kW; ++x) {
      if (y[row * kW + x] != 235) continue;
      (row >= kH / 2 ? f.white : f.whiteTop)++;
    }
  }
  f.bottomCrc = test::Crc32(y + (kH / 2) * kW, size_t(kH / 2) * kW);
  return f;
}

// One host instance over a media file; Play opens it and records its pictures.
class Player {
 public:
  explicit Player(const std::string& media) : path(test::ToU16(media)) {
    listener.keepPictures = true;
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &listener};
    file = Library().createEx(&params);
  }
  ~Player() {
    if (file != nullptr) {
      file->Close();
      Library().destroy(file);
    }
  }

  bool Open() { return file != nullptr && file->Open() == 1; }
  bool WaitForEnd() { return listener.WaitForCount(kEventEndOfStream, 1, kPlayTimeoutMs); }

  // The clip's pictures delivered from event number `from` on, up to the end.
  std::vector<Frame> Frames(size_t from = 0) {
    std::vector<Frame> out;
    const std::vector<RecordedEvent> events = listener.Events();
    for (size_t i = from; i < events.size(); ++i) {
      const RecordedEvent& e = events[i];
      if (e.event == kEventEndOfStream) break;
      // The placeholder shown before the first picture is of another size.
      if (e.event != kEventPicture || e.width != kW || e.height != kH) continue;
      out.push_back(Analyse(e));
    }
    return out;
  }

  std::u16string path;
  RecordingListener listener;
  IMediaFile* file = nullptr;
};

// A folder holding the clip as movie.<ext> and the given subtitle files.
std::string MediaDir(const std::string& name, const std::string& clip,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string dir = test::FreshDir(name);
  const std::string media = dir + "/movie" + fs::path(clip).extension().string();
  fs::copy_file(clip, media);
  for (const auto& [file, bytes] : files)
    std::ofstream(dir + "/" + file, std::ios::binary) << bytes;
  return media;
}

struct Window {
  int startMs, endMs;
};

// Subtitle pixels in every picture well inside a window, none in a picture
// well outside all of them, and never in the upper half.
void ExpectSubtitlesExactlyIn(const std::vector<Frame>& frames, const std::vector<Window>& windows,
                              int fromMs = 0) {
  std::vector<int> inside(windows.size(), 0);
  int checked = 0;
  for (const Frame& f : frames) {
    const int t = f.index * kFrameMs;
    if (t < fromMs) continue;
    ++checked;
    EXPECT_EQ(f.whiteTop, 0) << "subtitle pixels in the upper half at " << t << " ms";
    bool near = false;
    for (size_t i = 0; i < windows.size(); ++i) {
      const Window& w = windows[i];
      if (t >= w.startMs + kFrameMs && t <= w.endMs - kFrameMs) {
        ++inside[i];
        EXPECT_GT(f.white, 0) << "no subtitle at " << t << " ms, inside [" << w.startMs << ", "
                              << w.endMs << "]";
      }
      if (t >= w.startMs - kFrameMs && t <= w.endMs + kFrameMs) near = true;
    }
    if (!near) {
      EXPECT_EQ(f.white, 0) << "subtitle pixels at " << t << " ms, outside every cue";
    }
  }
  EXPECT_GT(checked, 0) << "no picture of the clip was delivered";
  for (size_t i = 0; i < windows.size(); ++i) {
    EXPECT_GT(inside[i], 2) << "too few pictures inside window " << i;
  }
}

TEST(ExternalSubtitlePlayback, EachFormatShowsItsCuesInsideTheirWindowsOnly) {
  const std::string clip = CounterClip(4);
  struct Row {
    const char* name;
    const char* file;
    std::string bytes;
    std::vector<Window> windows;
  } rows[] = {
      {"srt",
       "movie.srt",
       "1\n00:00:00,500 --> 00:00:01,300\nFirst cue\n\n"
       "2\n00:00:02,000 --> 00:00:02,800\nSecond cue\n\n",
       {{500, 1300}, {2000, 2800}}},
      // The empty sync at 1400 ends the first cue without one of its own.
      {"smi",
       "movie.smi",
       "<SAMI>\n<BODY>\n<SYNC Start=600><P Class=KRCC>\nHello\n"
       "<SYNC Start=1400><P Class=KRCC>&nbsp;\n<SYNC Start=2000><P Class=KRCC>\nWorld\n"
       "<SYNC Start=2800><P Class=KRCC>&nbsp;\n</BODY>\n</SAMI>\n",
       {{600, 1400}, {2000, 2800}}},
      {"ass",
       "movie.ass",
       "[Script Info]\nTitle: t\n\n[Events]\n"
       "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
       "Dialogue: 0,0:00:00.60,0:00:01.40,Default,,0,0,0,,{\\i1}Hello{\\i0} there\n"
       "Dialogue: 0,0:00:02.00,0:00:02.80,Default,,0,0,0,,Line one\\NLine two\n",
       {{600, 1400}, {2000, 2800}}},
  };
  // The three play side by side.
  std::vector<std::unique_ptr<Player>> players;
  for (const Row& row : rows) {
    players.push_back(std::make_unique<Player>(
        MediaDir(std::string("ext_sub_") + row.name, clip, {{row.file, row.bytes}})));
    ASSERT_TRUE(players.back()->Open()) << row.name;
  }
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    ASSERT_TRUE(players[i]->WaitForEnd()) << "no end of stream";
    ExpectSubtitlesExactlyIn(players[i]->Frames(), rows[i].windows);
  }
}

TEST(ExternalSubtitlePlayback, SeekIntoTheMiddleShowsTheCueDueThere) {
  const std::string media = MediaDir("ext_sub_seek", CounterClip(4),
                                     {{"movie.srt",
                                       "1\n00:00:00,200 --> 00:00:00,600\nEarly\n\n"
                                       "2\n00:00:02,400 --> 00:00:03,400\nMiddle\n\n"}});
  Player p(media);
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.listener.WaitForCount(kEventPicture, 3, kPlayTimeoutMs)) << "no picture";
  const size_t mark = p.listener.Events().size();
  ASSERT_EQ(p.file->SetPosEx(2600), 1);
  ASSERT_TRUE(p.WaitForEnd()) << "no end of stream after the seek";
  // A picture taken before the seek may still be on its way out.
  std::vector<Frame> after;
  for (const Frame& f : p.Frames(mark)) {
    if (f.index * kFrameMs >= 1900) after.push_back(f);
  }
  ASSERT_GT(after.size(), 10u) << "too few pictures after the seek";
  ExpectSubtitlesExactlyIn(after, {{2400, 3400}});
}

TEST(ExternalSubtitlePlayback, FileBesideReplacesTheEmbeddedSubtitles) {
  const std::string clip = CounterClipWithEmbeddedSubtitles();
  Player withFile(MediaDir("ext_sub_embedded_and_file", clip,
                           {{"movie.srt", "1\n00:00:01,200 --> 00:00:02,200\nFrom the file\n\n"}}));
  // Without a file beside it the embedded cues show: the check above can fail.
  Player embeddedOnly(MediaDir("ext_sub_embedded_only", clip, {}));
  ASSERT_TRUE(withFile.Open());
  ASSERT_TRUE(embeddedOnly.Open());
  ASSERT_TRUE(withFile.WaitForEnd());
  ASSERT_TRUE(embeddedOnly.WaitForEnd());
  {
    SCOPED_TRACE("embedded and beside");
    ExpectSubtitlesExactlyIn(withFile.Frames(), {{1200, 2200}});
  }
  {
    SCOPED_TRACE("embedded only");
    ExpectSubtitlesExactlyIn(embeddedOnly.Frames(), {{300, 900}, {2800, 3600}});
  }
}

TEST(ExternalSubtitlePlayback, FileBesideWithoutCuesLeavesTheEmbeddedSubtitlesOn) {
  const std::string clip = CounterClipWithEmbeddedSubtitles();
  Player noCue(MediaDir("ext_sub_embedded_and_empty_file", clip,
                        {{"movie.srt", "not a subtitle\nat all\n"}}));
  ASSERT_TRUE(noCue.Open());
  ASSERT_TRUE(noCue.WaitForEnd());
  // The worker may tell the instance after the Demuxer has passed the first
  // cue's packet; from 1 s on the embedded cues must show.
  ExpectSubtitlesExactlyIn(noCue.Frames(), {{2800, 3600}}, 1000);
}

TEST(ExternalSubtitlePlayback, OnlyNamesOfTheMediaWithAKnownExtensionAreChosen) {
  const std::string clip = CounterClip(4);
  const std::string srt = "1\n00:00:00,800 --> 00:00:01,600\nChosen\n\n";
  const std::string ass =
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:00.80,0:00:01.60,Default,,0,0,0,,Chosen\n";
  struct Row {
    const char* name;
    const char* file;
    const std::string& bytes;
    bool chosen;
  } rows[] = {
      // Extensions match in any case. (Movie.Srt and movie.SSA used to be
      // passed over.)
      {"mixed_case_extension", "Movie.Srt", srt, true},
      {"upper_case_ssa", "movie.SSA", ass, true},
      // Another film's.
      {"another_number", "movie 2.srt", srt, false},
      {"other_base", "film.srt", srt, false},
      {"longer_name_upper_extension", "Movie.en.SRT", srt, true},
      {"lower_case_ssa", "movie_cn.ssa", ass, true},
  };
  std::vector<std::unique_ptr<Player>> players;
  for (const Row& row : rows) {
    players.push_back(std::make_unique<Player>(
        MediaDir(std::string("ext_sub_name_") + row.name, clip, {{row.file, row.bytes}})));
    ASSERT_TRUE(players.back()->Open()) << row.name;
  }
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    ASSERT_TRUE(players[i]->WaitForEnd());
    if (rows[i].chosen) {
      ExpectSubtitlesExactlyIn(players[i]->Frames(), {{800, 1600}});
    } else {
      ExpectSubtitlesExactlyIn(players[i]->Frames(), {});
    }
  }
}

// The same Chinese file in three encodings draws the same pixels.
TEST(ExternalSubtitlePlayback, ChineseSubRipInEveryEncodingDrawsTheSameText) {
  const std::string clip = CounterClip(7);
  const char* names[] = {"chinese_gbk.srt", "chinese_utf8.srt", "chinese_utf16le.srt"};
  std::vector<std::unique_ptr<Player>> players;
  for (const char* name : names) {
    std::ifstream in(std::string(ZORVEX_TEST_DATA_DIR) + "/subtitles/" + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    players.push_back(std::make_unique<Player>(
        MediaDir(std::string("ext_sub_") + name, clip, {{"movie.srt", bytes}})));
    ASSERT_TRUE(players.back()->Open()) << name;
  }
  std::vector<std::map<int, uint32_t>> drawn(players.size());  // frame -> bottom crc
  for (size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(players[i]->WaitForEnd());
    const std::vector<Frame> frames = players[i]->Frames();
    ExpectSubtitlesExactlyIn(frames, {{1000, 3500}, {4000, 6000}});
    for (const Frame& f : frames) drawn[i][f.index] = f.bottomCrc;
  }
  // One picture inside each cue, delivered by all three.
  for (int wanted : {2000, 5000}) {
    int compared = 0;
    for (const auto& [index, crc] : drawn[0]) {
      const int t = index * kFrameMs;
      if (t < wanted - 400 || t > wanted + 400) continue;
      if (!drawn[1].count(index) || !drawn[2].count(index)) continue;
      EXPECT_EQ(drawn[1].at(index), crc) << "UTF-8 differs from GBK at " << t << " ms";
      EXPECT_EQ(drawn[2].at(index), crc) << "UTF-16LE differs from GBK at " << t << " ms";
      ++compared;
    }
    EXPECT_GT(compared, 0) << "no common picture near " << wanted << " ms";
  }
}

}  // namespace
}  // namespace zorvex
