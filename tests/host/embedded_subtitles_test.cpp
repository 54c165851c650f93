// SPDX-License-Identifier: LGPL-2.1-or-later
// Subtitle streams inside the media file, end to end: the text is drawn and
// blended onto the pictures during each cue's window.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Library;
using test::RecordedEvent;
using test::RecordingListener;

constexpr int kW = 640, kH = 360;

struct Ink {
  int count = 0, top = kH, bottom = -1;
  double meanX = 0;
};

Ink FindInk(const std::vector<uint8_t>& pic) {
  Ink ink;
  double sumX = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (pic[static_cast<size_t>(y) * kW + x] >= 200) {
        ++ink.count;
        sumX += x;
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  }
  if (ink.count > 0) ink.meanX = sumX / ink.count;
  return ink;
}

struct Seen {
  int64_t ms;  // the picture's time
  Ink ink;
  int64_t index = -1;  // among the decoded pictures, with pictureDetails set
};

// Records each picture's ink and time while *recording (null: always).
void RecordPictures(RecordingListener& listener, std::mutex& m, std::vector<Seen>& seen,
                    const bool* recording = nullptr) {
  listener.keepPictures = true;
  listener.hook = [&m, &seen, recording](IMediaFile* f, const RecordedEvent& e) {
    if (e.event != kEventPicture || e.width != kW || e.height != kH) return;
    int64_t pos = 0, dur = 0;
    f->GetPositionEx(&pos, &dur);
    std::lock_guard g(m);
    if (recording != nullptr && !*recording) return;
    if (e.repeat == 1) return;  // the stand-in, or a picture shown again
    // Its own time where the record asks for the details; else the
    // position, which is the picture's while it is delivered.
    seen.push_back({e.timeMs >= 0 ? e.timeMs : pos, FindInk(e.picture), e.index});
  };
}

// lastIndex: where set, the index of the last picture shown (timed or not).
std::vector<Seen> Play(const std::string& clip, int64_t* lastIndex = nullptr) {
  RecordingListener listener;
  std::u16string path = test::ToU16(clip);
  CreateInstanceParams params{sizeof params, path.c_str(), &listener};
  params.pictureDetails = 1;
  IMediaFile* file = Library().createEx(&params);
  std::mutex m;
  std::vector<Seen> seen;
  RecordPictures(listener, m, seen);
  EXPECT_EQ(file->Open(), 1);
  // The listener scans every picture: slow under a sanitizer.
  EXPECT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, 20000));
  file->Close();
  Library().destroy(file);
  std::lock_guard g(m);
  if (lastIndex != nullptr) *lastIndex = seen.empty() ? -1 : seen.back().index;
  return seen;
}

std::string ClipWithSubtitles(const std::string& name, const std::string& subtitleFile,
                              const std::string& codec) {
  return test::MakeClip(name, "-f lavfi -i color=c=black:size=640x360:rate=25 -i '" + subtitleFile +
                                  "' -t 3 -map 0:v -map 1:s -c:v libx264 " +
                                  "-pix_fmt yuv420p -c:s " + codec);
}

TEST(EmbeddedSubtitles, TextStreamsShowInsideTheirWindowOnly) {
  std::string srt = test::WriteFixtureFile("embedded_cue.srt",
                                           "1\n00:00:01,000 --> 00:00:02,000\nHello world\n\n");
  std::string ass = test::WriteFixtureFile(
      "embedded_cue.ass",
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, Bold\nStyle: Default,Arial,20,&H00FFFFFF,0"
      "\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\b1}Upper line\\NLower line\n");
  struct Case {
    const char* name;
    std::string clip;
    bool twoLines;
  } cases[] = {
      {"subrip", ClipWithSubtitles("embedded_srt.mkv", srt, "srt"), false},
      {"ass", ClipWithSubtitles("embedded_ass.mkv", ass, "ass"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t last = -1;
    std::vector<Seen> seen = Play(c.clip, &last);
    // A slow listener (this one scans every picture) makes late pictures
    // drop, the more so on a loaded machine: each of the 75 is shown once,
    // in order, or skipped as dropped, and the last is shown.
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 1; i < seen.size(); ++i) {
      ASSERT_GT(seen[i].index, seen[i - 1].index) << "a picture came twice or out of order";
    }
    EXPECT_GE(seen.front().index, 0);
    EXPECT_EQ(last, 74) << "the last picture was not shown";
    int inside = 0;
    for (const Seen& s : seen) {
      if (s.ms < 900 || s.ms > 2100) {
        EXPECT_EQ(s.ink.count, 0) << "ink outside the window at " << s.ms << " ms";
      } else if (s.ms > 1100 && s.ms < 1900) {
        ++inside;
        ASSERT_GT(s.ink.count, 100) << "no subtitle at " << s.ms << " ms";
        EXPECT_LE(s.ink.bottom, kH - 40) << "the stack ends 40 rows above the bottom";
        EXPECT_GT(s.ink.top, kH / 2) << "near the bottom";
        EXPECT_NEAR(s.ink.meanX, kW / 2.0, 40) << "centred";
        const int rows = s.ink.bottom - s.ink.top + 1;
        if (c.twoLines) {
          EXPECT_GT(rows, 27 + 10) << "\\N breaks the text onto a second line";
        } else {
          EXPECT_LE(rows, 27);
        }
      }
    }
    // Of 20, and the late ones dropped: at least one shows the cue.
    EXPECT_GE(inside, 1) << "no picture shown inside the cue's window";
  }
}

// A seek into the middle of an embedded text cue shows it at once: the cue's
// packet lies before the landing point and is not read again, so it used to
// stay off until the next cue. A picture every 0.2 s is a key picture and a
// cluster holds 0.4 s, so the seek lands near its target, past the packet.
TEST(EmbeddedSubtitles, ACueSeekedIntoShowsAtOnce) {
  const std::string srt = test::WriteFixtureFile(
      "embedded_long_cue.srt", "1\n00:00:00,400 --> 00:00:03,600\nStill here\n\n");
  const std::string clip = test::MakeClip(
      "embedded_long_cue_clusters.mkv", "-f lavfi -i color=c=black:size=640x360:rate=25 -i '" + srt +
                                   "' -t 4 -map 0:v -map 1:s -c:v libx264 -g 5 -pix_fmt yuv420p "
                                   "-c:s srt -cluster_time_limit 400");
  RecordingListener listener;
  std::u16string path = test::ToU16(clip);
  CreateInstanceParams params{sizeof params, path.c_str(), &listener};
  IMediaFile* file = Library().createEx(&params);
  std::mutex m;
  std::vector<Seen> seen;
  bool seeked = false;  // guarded by m
  RecordPictures(listener, m, seen, &seeked);
  ASSERT_EQ(file->Open(), 1);
  // Past the cue's start, so its packet has been decoded.
  ASSERT_TRUE(listener.WaitForCount(kEventPicture, 25, 10000)) << "no pictures for 1 s";
  {
    std::lock_guard g(m);
    seeked = true;
  }
  file->SetPosEx(2000);
  EXPECT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, 20000));
  file->Close();
  Library().destroy(file);
  std::lock_guard g(m);
  // The cue is drawn for the landing by its own thread while the pictures
  // go on: beside other work its first pictures may go out before it is
  // ready (1 run in 6 to 12 with copies in parallel), so it must come
  // within half a second and then stay. Left out, it stayed off to the end.
  int inside = 0;
  int64_t firstInked = -1;
  for (const Seen& s : seen) {
    if (s.ms < 2050 || s.ms > 3500) continue;
    ++inside;
    if (firstInked < 0 && s.ink.count > 100) firstInked = s.ms;
    if (firstInked >= 0) {
      EXPECT_GT(s.ink.count, 100) << "the cue went off at " << s.ms << " ms after the seek";
    }
  }
  EXPECT_GT(inside, 5);
  EXPECT_GE(firstInked, 0) << "the cue never showed after the seek";
  EXPECT_LE(firstInked, 2500) << "the cue came late after the seek";
}

// The ffmpeg tool cannot turn text into bitmap subtitles, so the test encodes
// one DVD subtitle with libavcodec into a subtitle-only file, and the tool
// muxes it beside a video stream.
std::string DvdSubtitleClip() {
  const std::string dir = std::string(ZORVEX_TEST_FIXTURE_DIR);
  const std::string subs = dir + "/dvdsub_only.mkv";
  if (!std::filesystem::exists(subs)) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    EXPECT_NE(codec, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = kW;
    enc->height = kH;
    enc->time_base = {1, 1000};
    EXPECT_GE(avcodec_open2(enc, codec, nullptr), 0);
    AVFormatContext* out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "matroska", subs.c_str());
    AVStream* st = avformat_new_stream(out, nullptr);
    avcodec_parameters_from_context(st->codecpar, enc);
    st->time_base = {1, 1000};
    EXPECT_GE(avio_open(&out->pb, subs.c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(out, nullptr), 0);

    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = 200;
    rect.y = 250;
    rect.w = 200;
    rect.h = 40;
    rect.nb_colors = 4;
    rect.linesize[0] = rect.w;
    rect.data[0] = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(rect.w) * rect.h));
    for (int i = 0; i < rect.w * rect.h; ++i) rect.data[0][i] = (i / 7) % 2 ? 1 : 0;
    rect.data[1] = static_cast<uint8_t*>(av_mallocz(4 * 4));
    reinterpret_cast<uint32_t*>(rect.data[1])[1] = 0xFFFFFFFFu;
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    sub.start_display_time = 0;
    sub.end_display_time = 2000;
    sub.pts = 500 * 1000;  // AV_TIME_BASE units
    std::vector<uint8_t> buf(1 << 16);
    int n = avcodec_encode_subtitle(enc, buf.data(), static_cast<int>(buf.size()), &sub);
    EXPECT_GT(n, 0);
    AVPacket* pkt = av_packet_alloc();
    pkt->data = buf.data();
    pkt->size = n;
    pkt->pts = pkt->dts = 500;
    pkt->duration = 2000;
    pkt->stream_index = 0;
    av_packet_rescale_ts(pkt, {1, 1000}, st->time_base);
    EXPECT_GE(av_interleaved_write_frame(out, pkt), 0);
    av_write_trailer(out);
    av_packet_free(&pkt);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avcodec_free_context(&enc);
    av_free(rect.data[0]);
    av_free(rect.data[1]);
  }
  return test::MakeClip("embedded_dvdsub.mkv",
                        "-f lavfi -i color=c=black:size=640x360:rate=25 -i '" + subs +
                            "' -t 3 -map 0:v -map 1:s -c:v libx264 -pix_fmt yuv420p -c:s copy");
}

TEST(EmbeddedSubtitles, BitmapSubtitleStreamShowsNothing) {
  std::vector<Seen> seen = Play(DvdSubtitleClip());
  // Late pictures drop under a slow listener on a busy machine: what counts
  // is that pictures from the subtitle's time (0.5 s to 2.5 s) were looked at.
  const auto inside = std::count_if(seen.begin(), seen.end(),
                                    [](const Seen& s) { return s.ms >= 600 && s.ms <= 2400; });
  ASSERT_GE(inside, 5) << "of " << seen.size() << " pictures";
  for (const Seen& s : seen) EXPECT_EQ(s.ink.count, 0) << "at " << s.ms << " ms";
}

}  // namespace
}  // namespace zorvex
