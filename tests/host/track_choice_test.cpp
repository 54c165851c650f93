// SPDX-License-Identifier: LGPL-2.1-or-later
// What the host chooses to play, end to end on a two-language file: each
// audio track gives its own tone, each subtitle track its own text, "none"
// shows nothing, a named file beats the streams and the file beside the
// media, and a switch while playing changes the tone from the next unit on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "host/create_instance.h"
#include "subtitles/presentation/subtitle_raster.h"
#include "subtitles/presentation/text_engine.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Library;
using test::RecordedEvent;
using test::RecordingListener;

constexpr int kW = 640, kH = 360;
constexpr int kFontHeight = 27;  // 360 / 240 * 18

const char kSrtText[] = "One";
const char16_t kSrtText16[] = u"One";
const char16_t kAssText16[] = u"The second track speaks";
const char16_t kBesideText16[] = u"Beside the film";
const char16_t kNamedText16[] = u"Named file wins over everything";

std::string SubRip(const std::string& text) {
  return "1\n00:00:00,300 --> 00:00:01,700\n" + text + "\n\n";
}

// Two audio tracks (440 Hz eng, 880 Hz fra), a SubRip and an ASS track.
std::string TwoLanguageClip() {
  static const std::string clip = [] {
    const std::string srt = test::WriteFixtureFile("two_lang_track1.srt", SubRip(kSrtText));
    const std::string ass = test::WriteFixtureFile(
        "two_lang_track2.ass",
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, Bold\nStyle: Default,Arial,20,"
        "&H00FFFFFF,0\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
        "MarginV, Effect, Text\nDialogue: 0,0:00:00.30,0:00:01.70,Default,,0,0,0,,"
        "The second track speaks\n");
    return test::MakeClip(
        "two_languages_g5.mkv",
        "-f lavfi -i color=c=black:size=640x360:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 "
        "-f lavfi -i sine=f=880:sample_rate=48000 -i '" +
            srt + "' -i '" + ass +
            "' -t 2 -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -c:v libx264 -g 5 -pix_fmt "
            "yuv420p "
            "-c:a pcm_s16le -ac 1 -c:s:0 srt -c:s:1 ass -metadata:s:a:0 language=eng "
            "-metadata:s:a:1 language=fra -metadata:s:a:1 title=French -metadata:s:s:0 "
            "language=eng -metadata:s:s:1 language=fra");
  }();
  return clip;
}

// The clip in a folder of its own, with a subtitle file beside it.
std::string ClipWithFileBeside() {
  static const std::string path = [] {
    const std::string dir = test::FreshDir("two_lang_beside");
    const std::string media = dir + "/film.mkv";
    std::filesystem::copy_file(TwoLanguageClip(), media);
    std::FILE* f = std::fopen((dir + "/film.srt").c_str(), "wb");
    const std::string cue = SubRip(test::ToUtf8(kBesideText16));
    std::fwrite(cue.data(), 1, cue.size(), f);
    std::fclose(f);
    return media;
  }();
  return path;
}

// Left and right edge of the text pixels a drawing of `text` has.
std::pair<int, int> DrawnInkSpan(const std::u16string& text, bool ass) {
  void* bits = nullptr;
  auto bitmap = ass ? DrawAssSubtitleText(text.c_str(), int(text.size()), &bits, kW, kFontHeight)
                    : DrawSubtitleText(text.c_str(), int(text.size()), &bits, kW, kFontHeight);
  EXPECT_NE(bitmap, nullptr);
  int left = bitmap->width(), right = -1;
  for (int i = 0; i < bitmap->width() * bitmap->height(); ++i) {
    if (bitmap->pixels()[i] != kTextColour) continue;
    left = std::min(left, i % bitmap->width());
    right = std::max(right, i % bitmap->width());
  }
  return {left, right};
}

int DrawnInkWidth(const std::u16string& text, bool ass = false) {
  auto [l, r] = DrawnInkSpan(text, ass);
  return r - l + 1;
}

// Zero crossings of one channel of interleaved 16-bit PCM.
int ZeroCrossings(const int16_t* pcm, size_t frames, int channels) {
  int n = 0;
  for (size_t i = 1; i < frames; ++i) {
    if ((pcm[(i - 1) * channels] < 0) != (pcm[i * channels] < 0)) ++n;
  }
  return n;
}

struct Unit {
  double hz = 0;  // from its zero crossings
  int64_t positionMs = 0;
  bool afterSwitch = false;
};

struct Played {
  std::vector<Unit> units;
  int inkPictures = 0;         // pictures with text in them
  int widestInk = 0;           // widest text span seen in one picture
  std::vector<int> inkWidths;  // of every picture with text, in order
  struct Picture {
    int64_t index, timeMs;  // with the record's pictureDetails set, else -1
    int inkWidth;           // 0 without text
  };
  std::vector<Picture> pictures;  // every new picture shown, in order
  int64_t switchMs = -1;          // wall time from the switch to the first unit of the new tone
};

// Plays `media` with the choices of `params` (path and listener filled in
// here), pulling audio at 20 ms a unit; `midway` runs once `midwayUnits`
// units have been pulled.
Played Play(const std::string& media, CreateInstanceParams params,
            const std::function<void(IMediaFile*)>& midway = {}, size_t midwayUnits = 30) {
  RecordingListener listener;
  const std::u16string path = test::ToU16(media);
  params.size = sizeof params;
  params.path = path.c_str();
  params.listener = &listener;
  IMediaFile* file = Library().createEx(&params);
  EXPECT_NE(file, nullptr);
  std::mutex m;
  Played played;
  listener.keepPictures = true;
  listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
    if (e.event != kEventPicture || e.width != kW || e.height != kH) return;
    int left = kW, right = -1, count = 0;
    for (int y = kH / 2; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (e.picture[size_t(y) * kW + x] < 200) continue;
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    std::lock_guard g(m);
    if (e.repeat != 1) {
      played.pictures.push_back({e.index, e.timeMs, count > 20 ? right - left + 1 : 0});
    }
    if (count > 20) {
      ++played.inkPictures;
      played.widestInk = std::max(played.widestInk, right - left + 1);
      played.inkWidths.push_back(right - left + 1);
    }
  };
  EXPECT_EQ(file->Open(), 1);
  std::atomic<bool> switched{false};
  std::atomic<int64_t> switchedAt{0};
  std::thread puller([&] {
    uint8_t buf[7680];
    auto next = std::chrono::steady_clock::now();
    const auto deadline = next + std::chrono::seconds(30);
    while (listener.Count(kEventEndOfStream) == 0 && std::chrono::steady_clock::now() < deadline) {
      const bool after = switched;  // read first: a unit pulled after is surely new
      uint32_t bytes = 0, rate = 0, ch = 0;
      if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0 && ch > 0 && rate > 0) {
        int64_t pos = 0, dur = 0;
        file->GetPositionEx(&pos, &dur);
        const size_t frames = bytes / 2 / ch;
        int16_t pcm[3840];
        std::memcpy(pcm, buf, std::min<size_t>(bytes, sizeof pcm));
        const double hz = ZeroCrossings(pcm, frames, int(ch)) / 2.0 * rate / double(frames);
        std::lock_guard g(m);
        played.units.push_back({hz, pos, after});
        if (after && played.switchMs < 0 && hz > 660) {
          played.switchMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count() -
                            switchedAt;
        }
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  if (midway) {
    EXPECT_TRUE(test::WaitFor(
        [&] {
          std::lock_guard g(m);
          return played.units.size() >= midwayUnits;
        },
        10000));
    switchedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    midway(file);
    switched = true;
  }
  puller.join();
  EXPECT_EQ(listener.Count(kEventEndOfStream), 1u);
  file->Close();
  Library().destroy(file);
  return played;
}

// The tone of the units past the first 100 ms (the decoder's start).
double MedianTone(const std::vector<Unit>& units) {
  std::vector<double> hz;
  for (const Unit& u : units) {
    if (u.positionMs >= 100) hz.push_back(u.hz);
  }
  if (hz.empty()) return 0;
  std::nth_element(hz.begin(), hz.begin() + hz.size() / 2, hz.end());
  return hz[hz.size() / 2];
}

TEST(TrackChoice, EachAudioTrackGivesItsOwnTone) {
  const struct {
    int track;
    double hz;
  } cases[] = {{0, 440}, {1, 440}, {2, 880}, {3, 440} /* no third track: the default */};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    CreateInstanceParams params;
    params.audioTrack = c.track;
    Played p = Play(TwoLanguageClip(), params);
    ASSERT_GT(p.units.size(), 40u);
    EXPECT_NEAR(MedianTone(p.units), c.hz, c.hz * 0.05);
  }
}

TEST(TrackChoice, EachSubtitleChoiceShowsItsOwnText) {
  const int srt = DrawnInkWidth(kSrtText16);
  const int ass = DrawnInkWidth(kAssText16, true);
  const int beside = DrawnInkWidth(kBesideText16);
  const int named = DrawnInkWidth(kNamedText16);
  ASSERT_GT(ass, srt + 40);
  const std::string namedFile =
      test::WriteFixtureFile("two_lang_named.srt", SubRip(test::ToUtf8(kNamedText16)));
  const std::u16string namedPath = test::ToU16(namedFile);
  const struct Case {
    const char* name;
    bool besideFile;
    int source, track;
    const char16_t* file;
    int width;  // 0: nothing shows
  } cases[] = {
      {"default: the first stream", false, kSubtitleDefault, 0, nullptr, srt},
      {"track 1", false, kSubtitleTrack, 1, nullptr, srt},
      {"track 2", false, kSubtitleTrack, 2, nullptr, ass},
      {"none", false, kSubtitleNone, 0, nullptr, 0},
      {"a track the file lacks", false, kSubtitleTrack, 3, nullptr, 0},
      {"named file beats the streams", false, kSubtitleFile, 0, namedPath.c_str(), named},
      {"default: the file beside beats the streams", true, kSubtitleDefault, 0, nullptr, beside},
      {"track 2 beats the file beside", true, kSubtitleTrack, 2, nullptr, ass},
      {"named file beats the file beside", true, kSubtitleFile, 0, namedPath.c_str(), named},
      {"none hides the file beside", true, kSubtitleNone, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateInstanceParams params;
    params.subtitleSource = c.source;
    params.subtitleTrack = c.track;
    params.subtitlePath = c.file;
    Played p = Play(c.besideFile ? ClipWithFileBeside() : TwoLanguageClip(), params);
    if (c.width == 0) {
      EXPECT_EQ(p.inkPictures, 0);
    } else {
      EXPECT_GT(p.inkPictures, 4);  // late pictures drop under a sanitizer
      EXPECT_NEAR(p.widestInk, c.width, 2);
    }
  }
}

TEST(TrackChoice, ListsTheStreamsAndMarksWhatTheChoicePlays) {
  const std::u16string path = test::ToU16(ClipWithFileBeside());
  const struct {
    int audio, source, track;
    int playingAudio, playingSubtitle;  // index; 0 for the file beside, -1 none
  } cases[] = {
      {0, kSubtitleDefault, 0, 1, 0},
      {2, kSubtitleTrack, 2, 2, 2},
      {1, kSubtitleNone, 0, 1, -1},
  };
  for (const auto& c : cases) {
    RecordingListener listener;
    CreateInstanceParams params{sizeof params, path.c_str(), &listener};
    params.audioTrack = c.audio;
    params.subtitleSource = c.source;
    params.subtitleTrack = c.track;
    IMediaFile* file = Library().createEx(&params);
    for (bool open : {false, true}) {
      SCOPED_TRACE(testing::Message() << "audio " << c.audio << " source " << c.source
                                      << (open ? " open" : " closed"));
      if (open) {
        ASSERT_EQ(file->Open(), 1);
      }
      StreamList list{};
      list.size = sizeof list;
      ASSERT_EQ(file->Control(kControlListStreams, reinterpret_cast<intptr_t>(&list), 0), 1);
      ASSERT_EQ(list.count, c.source == kSubtitleNone || c.source == kSubtitleTrack ? 4 : 5);
      EXPECT_EQ(list.total, list.count);
      const StreamEntry& a1 = list.entries[0];
      const StreamEntry& a2 = list.entries[1];
      EXPECT_EQ(a1.kind, kStreamAudio);
      EXPECT_EQ(a1.index, 1);
      EXPECT_STREQ(a1.codec, "pcm_s16le");
      EXPECT_STREQ(a1.language, "eng");
      EXPECT_EQ(a2.index, 2);
      EXPECT_STREQ(a2.language, "fra");
      EXPECT_STREQ(a2.title, "French");
      EXPECT_EQ(list.entries[2].kind, kStreamSubtitle);
      EXPECT_STREQ(list.entries[2].codec, "subrip");
      EXPECT_STREQ(list.entries[3].codec, "ass");
      EXPECT_STREQ(list.entries[3].language, "fra");
      for (int i = 0; i < list.count; ++i) {
        const StreamEntry& e = list.entries[i];
        const int wanted = e.kind == kStreamAudio ? c.playingAudio : c.playingSubtitle;
        EXPECT_EQ((e.flags & kStreamPlays) != 0, e.index == wanted) << "entry " << i;
      }
      if (list.count == 5) {
        EXPECT_EQ(list.entries[4].index, 0);
        EXPECT_STREQ(list.entries[4].title, "film.srt");
      }
    }
    // A record too small for all: whole entries only, the total still told.
    StreamList small{};
    small.size = offsetof(StreamList, entries) + 2 * sizeof(StreamEntry) + 5;
    std::memset(&small.entries[2], 0x5A, sizeof(StreamEntry));
    ASSERT_EQ(file->Control(kControlListStreams, reinterpret_cast<intptr_t>(&small), 0), 1);
    EXPECT_EQ(small.count, 2);
    EXPECT_GE(small.total, 4);
    EXPECT_EQ(small.entries[2].kind, 0x5A5A5A5A) << "nothing written past the size";
    file->Close();
    Library().destroy(file);
  }
}

TEST(TrackChoice, SwitchingAudioWhilePlayingChangesTheToneAtOnce) {
  CreateInstanceParams params;
  Played p = Play(TwoLanguageClip(), params, [](IMediaFile* f) {
    EXPECT_EQ(f->Control(kControlSelectTrack, kStreamAudio, 2), 1);
  });
  int64_t lastBefore = -1, firstAfter = -1;
  int after = 0;
  for (const Unit& u : p.units) {
    if (!u.afterSwitch) {
      if (u.positionMs >= 100) {
        EXPECT_NEAR(u.hz, 440, 40) << "at " << u.positionMs;
      }
      lastBefore = u.positionMs;
      continue;
    }
    if (firstAfter < 0) firstAfter = u.positionMs;
    ++after;
    EXPECT_NEAR(u.hz, 880, 60) << "after the switch, at " << u.positionMs;
  }
  EXPECT_GT(after, 10);
  // Playback goes on where it was, give or take the units queued ahead.
  EXPECT_NEAR(double(firstAfter), double(lastBefore), 300.0);
  EXPECT_GE(p.switchMs, 0);
  RecordProperty("switch_ms", static_cast<int>(p.switchMs));
}

TEST(TrackChoice, SwitchingSubtitlesWhilePlayingShowsTheOtherTrackOrNone) {
  const int ass = DrawnInkWidth(kAssText16, true);
  for (int track : {2, -1}) {
    SCOPED_TRACE(track);
    CreateInstanceParams params;
    params.pictureDetails = 1;
    // At 200 ms, before the cue: from then on only the new choice may show.
    Played p = Play(
        TwoLanguageClip(), params,
        [&](IMediaFile* f) {
          EXPECT_EQ(f->Control(kControlSelectTrack, kStreamSubtitle, track), 1);
        },
        10);
    // Each of the 50 pictures once and in order, shown or dropped as late
    // (the listener scans each one, slow on a loaded machine).
    ASSERT_FALSE(p.pictures.empty());
    for (size_t i = 1; i < p.pictures.size(); ++i) {
      ASSERT_GT(p.pictures[i].index, p.pictures[i - 1].index) << "twice or out of order";
    }
    EXPECT_EQ(p.pictures.back().index, 49) << "the last picture was not shown";
    if (track < 0) {
      EXPECT_TRUE(p.inkWidths.empty());
    } else {
      // The second track's cue (0.3 to 1.7 s) on every picture of its
      // window that was shown, a frame in from either edge.
      int inside = 0;
      for (const Played::Picture& pic : p.pictures) {
        if (pic.timeMs < 340 || pic.timeMs > 1660) continue;
        ++inside;
        EXPECT_NEAR(pic.inkWidth, ass, 2) << "at " << pic.timeMs << " ms";
      }
      EXPECT_GE(inside, 1) << "no picture shown inside the cue";
      for (int w : p.inkWidths) EXPECT_NEAR(w, ass, 2);
    }
  }
}

// On a white picture: with an outline the text has dark pixels around it,
// without one the picture stays light everywhere.
TEST(TrackChoice, OutlineReachesThePicturesOfBothSubtitlePaths) {
  const std::string srt = test::WriteFixtureFile("white_cue.srt", SubRip("Bright scene"));
  const std::string clip =
      test::MakeClip("white_with_subtitle.mkv",
                     "-f lavfi -i color=c=white:size=640x360:rate=25 -f lavfi -i "
                     "sine=f=440:sample_rate=48000 -i '" +
                         srt +
                         "' -t 2 -map 0:v -map 1:a -map 2:s -c:v libx264 -pix_fmt "
                         "yuv420p -c:a pcm_s16le -c:s srt");
  const std::u16string file = test::ToU16(srt);
  for (int source : {kSubtitleDefault, kSubtitleFile}) {
    for (int outline : {0, 3}) {
      SCOPED_TRACE(testing::Message() << "source " << source << " outline " << outline);
      RecordingListener listener;
      const std::u16string path = test::ToU16(clip);
      CreateInstanceParams params{sizeof params, path.c_str(), &listener};
      params.subtitleSource = source;
      params.subtitlePath = file.c_str();
      params.subtitleOutline = outline;
      std::atomic<int> darkest{255};
      listener.keepPictures = true;
      listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
        if (e.event != kEventPicture || e.width != kW || e.height != kH) return;
        int low = 255;
        for (int i = kW * kH / 2; i < kW * kH; ++i) low = std::min<int>(low, e.picture[i]);
        if (low < darkest) darkest = low;
      };
      IMediaFile* f = Library().createEx(&params);
      ASSERT_EQ(f->Open(), 1);
      test::AudioPuller puller(f);
      EXPECT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, 20000));
      puller.Stop();
      f->Close();
      Library().destroy(f);
      if (outline > 0) {
        EXPECT_LE(darkest, 20);
      } else {
        EXPECT_GE(darkest, 200);
      }
    }
  }
}

// Switches from two host threads while a third seeks and a fourth pulls:
// every call returns, and afterwards the last choice plays.
TEST(TrackChoice, SwitchesRacingSeeksAndPullsEndOnTheLastChoice) {
  RecordingListener listener;
  const std::u16string path = test::ToU16(TwoLanguageClip());
  CreateInstanceParams params{sizeof params, path.c_str(), &listener};
  IMediaFile* file = Library().createEx(&params);
  ASSERT_EQ(file->Open(), 1);
  test::AudioPuller puller(file);
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 2; ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 0; i < 6 && !stop; ++i) {
        file->Control(kControlSelectTrack, t == 0 ? kStreamAudio : kStreamSubtitle, 1 + i % 2);
      }
    });
  }
  hosts.emplace_back([&] {
    for (int i = 0; i < 6 && !stop; ++i) file->SetPosEx(100 * i);
  });
  for (std::thread& h : hosts) h.join();
  puller.Stop();
  // The last audio choice was track 2 (i = 5); a fresh pull shows its tone.
  file->SetPosEx(0);
  std::vector<Unit> units;
  uint8_t buf[7680];
  ASSERT_TRUE(test::WaitFor(
      [&] {
        uint32_t bytes = 0, rate = 0, ch = 0;
        if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0 && ch > 0 && rate > 0) {
          int16_t pcm[3840];
          std::memcpy(pcm, buf, std::min<size_t>(bytes, sizeof pcm));
          const size_t frames = bytes / 2 / ch;
          units.push_back(
              {ZeroCrossings(pcm, frames, int(ch)) / 2.0 * rate / double(frames), 200, false});
        }
        return units.size() >= 10;
      },
      10000));
  EXPECT_NEAR(MedianTone(units), 880, 44);
  file->Close();
  Library().destroy(file);
}

// An older host's shorter record keeps the default choice; a field is read
// only when the size covers it whole.
TEST(TrackChoice, ChoiceFieldsAreReadAsFarAsTheSizeCoversThem) {
  RecordingListener listener;
  const char16_t* file = u"/tmp/named.srt";
  const auto end = [](size_t offset, size_t width) { return uint32_t(offset + width); };
  const struct {
    uint32_t size;
    int audio, source, track;
    bool path;
    int outline;
  } cases[] = {
      {end(offsetof(CreateInstanceParams, decoderThreads), 4), 0, 0, 0, false, 0},
      {end(offsetof(CreateInstanceParams, audioTrack), 4), 2, 0, 0, false, 0},
      {end(offsetof(CreateInstanceParams, subtitleTrack), 4), 2, 3, 1, false, 0},
      {end(offsetof(CreateInstanceParams, subtitlePath), 4), 2, 3, 1, false, 0},  // cut pointer
      {end(offsetof(CreateInstanceParams, subtitlePath), sizeof(void*)), 2, 3, 1, true, 0},
      {sizeof(CreateInstanceParams), 2, 3, 1, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    CreateInstanceParams in;
    in.size = c.size;
    in.path = u"/tmp/x.mkv";
    in.listener = &listener;
    in.audioTrack = 2;
    in.subtitleSource = 3;
    in.subtitleTrack = 1;
    in.subtitlePath = file;
    in.subtitleOutline = 4;
    const CreateInstanceParams out = ReadCreateInstanceParams(&in);
    EXPECT_EQ(out.audioTrack, c.audio);
    EXPECT_EQ(out.subtitleSource, c.source);
    EXPECT_EQ(out.subtitleTrack, c.track);
    EXPECT_EQ(out.subtitlePath != nullptr, c.path);
    EXPECT_EQ(out.subtitleOutline, c.outline);
  }
}

TEST(TrackChoice, SelectOnAClosedInstanceHoldsForTheNextOpen) {
  RecordingListener listener;
  const std::u16string path = test::ToU16(TwoLanguageClip());
  CreateInstanceParams params{sizeof params, path.c_str(), &listener};
  IMediaFile* file = Library().createEx(&params);
  EXPECT_EQ(file->Control(kControlSelectTrack, kStreamAudio, 2), 1);
  EXPECT_EQ(file->Control(kControlSelectTrack, 2, 1), 0) << "not a kind of stream";
  StreamList list{};
  list.size = sizeof list;
  file->Control(kControlListStreams, reinterpret_cast<intptr_t>(&list), 0);
  ASSERT_GE(list.count, 2);
  EXPECT_EQ(list.entries[0].flags & kStreamPlays, 0);
  EXPECT_EQ(list.entries[1].flags & kStreamPlays, kStreamPlays);
  Library().destroy(file);
}

}  // namespace
}  // namespace zorvex
