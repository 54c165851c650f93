// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/subtitle_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "subtitles/presentation/subtitle_raster.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zorvex {
namespace {

// The string is built from the returned count, so it needs no terminator in the buffer, and a
// count of zero gives an empty string.
std::u16string Found(const std::string& ass) {
  char16_t out[kDialogueTextUnits];
  size_t n = FindDialogueText(ass.c_str(), out, kDialogueTextUnits);
  return std::u16string(out, n);
}

TEST(FindDialogueText, LineShapes) {
  struct Case {
    const char* line;
    const char16_t* text;
    const char* why;
  } cases[] = {
      {"Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0000,0000,0000,,Hello", u"Hello",
       "event line, four-character margins"},
      {"Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0000,0000,0000,,Hi, there", u"Hi, there",
       "commas in the text stay"},
      {"Dialogue: 0,0:00:01.00,0:00:03.50,Default,Bob,0,0,0,,Hi, there", u"Hi, there",
       "event line, plain margins"},
      {"0,0,Default,,0,0,0,,Hello, world", u"Hello, world", "decoder packet form"},
      {"12,1,Default,Narrator,0000,0000,0000,Fade,a,b,c", u"a,b,c",
       "packet form with four-character margins: no comma of the text is skipped"},
      {"0,0,Default,,0,0,0,,{\\b1}x{\\b0}\\Ny", u"{\\b1}x{\\b0}\\Ny",
       "overrides are left to the drawing"},
      {"0,0,Default,,0,0,0,,中文字幕", u"中文字幕", "UTF-8"},
      {"a,b,c,d,NTP Hello", u"Hello", "NTP line"},
      {"Just some text", u"Just some text", "no comma at all"},
      {"a,b,c,d,e,f", u"f", "neither shape: the separating comma is not text"},
  };
  // EXPECT lets the remaining shapes run after a mismatch, and the reason printed with it tells
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(Found(c.line), c.text) << c.why;
}

TEST(FindDialogueText, NothingForEmptyOrOverlongText) {
  EXPECT_EQ(Found("0,0,Default,,0,0,0,,"), u"");
  EXPECT_EQ(Found(""), u"");
  char16_t out[kDialogueTextUnits];
  EXPECT_EQ(FindDialogueText(nullptr, out, kDialogueTextUnits), 0u);

  const std::string prefix = "0,0,Default,,0,0,0,,";
  // Text of exactly the capacity fits whole, so no unit is set aside for a terminator and callers
  // must go by the returned count.
  EXPECT_EQ(Found(prefix + std::string(kDialogueTextUnits, 'x')).size(), kDialogueTextUnits);
  // One unit too many is not cut to fit: it is not shown at all.
  EXPECT_EQ(Found(prefix + std::string(kDialogueTextUnits + 1, 'x')), u"");
  // Capacity is respected for smaller buffers too.
  char16_t small[4] = {u'a', u'a', u'a', u'a'};
  // Five characters against a stated capacity of 3 give 0. The array has a fourth element, past
  // that capacity, which must still hold its 'a' afterwards; a write beyond the limit would show
  // there.
  EXPECT_EQ(FindDialogueText("0,0,Default,,0,0,0,,abcde", small, 3), 0u);
  EXPECT_EQ(small[3], u'a');
}

// Every rectangle's `ass` line per stream, as FFmpeg's decoders write them.
std::map<int, std::vector<std::string>> DecodeAssLines(const std::string& path) {
  // Keyed by stream index. A stream gets an entry only once it yields a line, so one that fails to
  // open or decode is simply absent, and the caller's size check notices.
  std::map<int, std::vector<std::string>> lines;
  AVFormatContext* format = nullptr;
  // A failed open frees the context itself, so there is nothing to close, and the empty map fails
  // the caller's check.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return lines;
  avformat_find_stream_info(format, nullptr);
  std::map<int, AVCodecContext*> decoders;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_SUBTITLE) continue;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, stream->codecpar);
    // The decoder needs the stream's time base to convert packet times, and
    // avcodec_parameters_to_context does not copy it.
    ctx->pkt_timebase = stream->time_base;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
      // Only opened decoders enter the map. One that fails to open is freed in the other branch,
      // so the cleanup loop at the end frees each remaining context once.
      decoders[int(i)] = ctx;
    } else {
      avcodec_free_context(&ctx);
    }
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    auto it = decoders.find(packet->stream_index);
    if (it != decoders.end()) {
      AVSubtitle sub = {};
      int got = 0;
      // A successful call may still produce no subtitle, so got is checked as well. Only then is
      // there something to read and to free with avsubtitle_free.
      if (avcodec_decode_subtitle2(it->second, &sub, &got, packet) >= 0 && got) {
        for (unsigned r = 0; r < sub.num_rects; ++r) {
          // Bitmap rectangles carry no ass line. The text is copied into a std::string here,
          // because the rectangle goes away with avsubtitle_free just below.
          if (sub.rects[r]->ass != nullptr)
            lines[packet->stream_index].push_back(sub.rects[r]->ass);
        }
        avsubtitle_free(&sub);
      }
    }
    // av_read_frame hands out a new reference each time, so the packet is released for every
    // stream, including those without a decoder.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Bound by reference because avcodec_free_context takes the address of the pointer and sets it
  // to null.
  for (auto& [index, ctx] : decoders) avcodec_free_context(&ctx);
  avformat_close_input(&format);
  return lines;
}

TEST(FindDialogueText, TextOfRealDecoderLines) {
  // The same two cues are written as SubRip and as ASS. FFmpeg's SubRip decoder turns the b tags
  // into {\b1} and {\b0} and the line break into \N, so both streams must give the same text.
  const std::string srt = test::WriteFixtureFile("dialogue-text/cues.srt",
                                                 "1\n00:00:00,100 --> 00:00:00,600\n"
                                                 "Hello, world, again\n\n"
                                                 "2\n00:00:00,700 --> 00:00:01,200\n"
                                                 "<b>Bold</b> start\nsecond line\n\n");
  const std::string ass = test::WriteFixtureFile(
      "dialogue-text/cues.ass",
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
      "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
      "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
      "1,2,2,2,10,10,10,1\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\n"
      "Dialogue: 0,0:00:00.10,0:00:00.60,Default,,0000,0000,0000,,Hello, world, again\n"
      "Dialogue: 0,0:00:00.70,0:00:01.20,Default,Narrator,0,0,0,,{\\b1}Bold{\\b0} "
      "start\\Nsecond line\n");
  // Both inputs are mapped explicitly, since ffmpeg would otherwise pick just one subtitle stream.
  // Copying keeps each in its own format, so two different decoders are exercised.
  const std::string mkv = test::MakeClip("dialogue-text-v1.mkv",
                                         "-i '" + srt + "' -i '" + ass + "' -map 0 -map 1 -c copy");

  const auto lines = DecodeAssLines(mkv);
  ASSERT_EQ(lines.size(), 2u) << "both subtitle streams decode";
  for (const auto& [index, events] : lines) {
    // Fatal, because events[0] and events[1] are read right after; the trace message already does
    // so.
    ASSERT_EQ(events.size(), 2u) << "stream " << index;
    SCOPED_TRACE(events[0] + " | " + events[1]);
    EXPECT_EQ(Found(events[0]), u"Hello, world, again") << "stream " << index;
    EXPECT_EQ(Found(events[1]), u"{\\b1}Bold{\\b0} start\\Nsecond line") << "stream " << index;

    // And the found text draws as two lines without the override blocks.
    const std::u16string text = Found(events[1]);
    void* bits = nullptr;
    auto drawn = DrawAssSubtitleText(text.data(), int(text.size()), &bits, 1000, 32);
    ASSERT_NE(drawn, nullptr);
    // Two lines at a height of 32 make 64. If \N were drawn as characters there would be one line.
    EXPECT_EQ(drawn->height(), 64);
    // The same words without tags and with a real line break serve as the measure. Equal widths
    // show that the override blocks added nothing to the widest line.
    const std::u16string plain = u"Bold start\r\nsecond line";
    auto want = DrawSubtitleText(plain.data(), int(plain.size()), &bits, 1000, 32);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(drawn->width(), want->width());
  }
}

}  // namespace
}  // namespace zorvex
