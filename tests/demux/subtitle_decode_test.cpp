// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "subtitles/presentation/overlay.h"
#include "tests/support/demuxer_peer.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;
using test::ToU16;
using test::WaitFor;

// Keeps the overlays handed over (and frees them); accepts everything else.
class OverlayRecorder : public DemuxerInterface {
 public:
  ~OverlayRecorder() override {
    // The recorder owns each overlay handed to OnSubtitle and gives it back only here, so the
    // pointers PlayAndTakeOverlays returns are good only while the recorder lives. No lock is
    // taken: by then the Demuxer that called in is gone, as it is local to that function.
    for (SubtitleOverlay* o : overlays) ReleaseOverlay(o);
  }
  int OnVideoFrame(const uint8_t*, int size, int, int, int, double) override { return size; }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override { return size; }
  void OnSubtitle(SubtitleOverlay* overlay) override {
    std::lock_guard g(mutex);
    overlays.push_back(overlay);
  }
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return true; }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    // PlayAndTakeOverlays waits for this count to leave zero. It is atomic because the wait reads
    // it without the mutex.
    if (code == 5) ++ends;
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }

  std::atomic<int> ends{0};
  std::mutex mutex;
  std::vector<SubtitleOverlay*> overlays;  // guarded by mutex
};

// Three cues of 0.4 s each, starting at 0.5, 1.0 and 1.5 s; the first test's expected times and
// lengths come from these lines. The second holds only override tags and the third breaks into two
// lines at \N, so a change here must be matched there.
const char kScript[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,"
    "0,2,10,10,10,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.50,0:00:00.90,Default,,0,0,0,,Hello\n"
    "Dialogue: 0,0:00:01.00,0:00:01.40,Default,,0,0,0,,{\\i1}{\\i0}\n"
    "Dialogue: 0,0:00:01.50,0:00:01.90,Default,,0,0,0,,{\\b1}Bold\\Nline\n";

std::string ScriptFile() { return test::WriteFixtureFile("demux_subs.ass", kScript); }

// Plays the file to its end and returns a copy of the recorder's pointer list, not of the
// overlays. The recorder still frees them, so it must outlive the result.
std::vector<SubtitleOverlay*> PlayAndTakeOverlays(const std::string& path, OverlayRecorder& rec,
                                                  bool enabled = true) {
  Demuxer d;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. After a failed Init the remaining steps still run.
  EXPECT_EQ(d.Init(ToU16(path)), 0) << path;
  d.subtitleFontHeight = 24;
  // Written only to turn subtitles off. Otherwise the run uses the value Init left, which the
  // first test checks to be true.
  if (!enabled) d.subtitlesEnabled = false;
  d.listener = &rec;
  EXPECT_EQ(d.Start(), 0);
  EXPECT_TRUE(WaitFor([&] { return rec.ends > 0; }, 10000)) << "no end of stream";
  // Stop and UnInit come before the list is copied, so the copy is taken after the demuxer has
  // been shut down.
  d.Stop();
  d.UnInit();
  std::lock_guard g(rec.mutex);
  return rec.overlays;
}

TEST(DemuxerSubtitles, EachCueBecomesOneOverlayAtItsTime) {
  const std::string mkv =
      MakeClip("demux_with_subs.mkv", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -i '" +
                                          ScriptFile() + "' -c:v libx264 -c:s ass");
  {
    Demuxer d;
    ASSERT_EQ(d.Init(ToU16(mkv)), 0);
    EXPECT_TRUE(d.subtitlesEnabled);
    // Text subtitles keep their own 1/1000 time base, unlike the video's.
    EXPECT_EQ(test::StateOf(d).subtitleStream->time_base.den, 1000);
  }
  OverlayRecorder rec;
  std::vector<SubtitleOverlay*> overlays = PlayAndTakeOverlays(mkv, rec);
  // Fatal, since the checks below index overlays 0 to 2.
  ASSERT_EQ(overlays.size(), 3u);
  const double starts[] = {0.5, 1.0, 1.5};
  for (size_t i = 0; i < overlays.size(); ++i) {
    SCOPED_TRACE(i);
    const SubtitleOverlay& o = *overlays[i];
    EXPECT_NEAR(o.pts, starts[i], 1e-9);
    // FFmpeg gives display times in milliseconds: 0.90 s less 0.50 s is 400, and the other two
    // cues last as long.
    EXPECT_EQ(o.sub.end_display_time - o.sub.start_display_time, 400u);
    ASSERT_EQ(o.sub.num_rects, 1u);
    // With a single rectangle only slot 0 can be in use, so slots 1 to 7 must stay zero.
    for (int k = 1; k < 8; ++k) EXPECT_EQ(o.ready[k], 0);
  }
  // Text drawn into a palettised bitmap no wider than the picture.
  for (size_t i : {0u, 2u}) {
    const SubtitleOverlay& o = *overlays[i];
    ASSERT_EQ(o.ready[0], 1) << i;
    const AVSubtitleRect* r = o.sub.rects[0];
    EXPECT_GT(r->w, 0);
    EXPECT_LE(r->w, 320);
    EXPECT_GT(r->h, 0);
    // For a palettised rectangle, data[0] holds the pixel indices and data[1] the palette, and
    // drawing needs both.
    EXPECT_NE(r->data[0], nullptr);
    EXPECT_NE(r->data[1], nullptr);
  }
  // Two text lines stand taller than one.
  EXPECT_GT(overlays[2]->sub.rects[0]->h, overlays[0]->sub.rects[0]->h);
  // Only override tags: nothing to draw, still delivered.
  EXPECT_EQ(overlays[1]->ready[0], 0);
}

TEST(DemuxerSubtitles, NothingWithoutVideoOrWhenTurnedOff) {
  // This clip does have a subtitle stream, so an empty result comes from the missing video and not
  // from missing cues.
  const std::string audioOnly =
      MakeClip("demux_audio_subs.mkv", "-f lavfi -i sine=frequency=300:duration=2 -i '" +
                                           ScriptFile() + "' -c:a aac -c:s ass");
  const std::string mkv =
      MakeClip("demux_with_subs.mkv", "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 -i '" +
                                          ScriptFile() + "' -c:v libx264 -c:s ass");
  {
    // Each run gets its own recorder. With a shared one, ends would already be above zero and the
    // second wait would return at once, before anything had played.
    OverlayRecorder rec;
    EXPECT_TRUE(PlayAndTakeOverlays(audioOnly, rec).empty());
  }
  {
    // The owner turns embedded subtitles off when a subtitle file lies beside.
    OverlayRecorder rec;
    EXPECT_TRUE(PlayAndTakeOverlays(mkv, rec, false).empty());
  }
}

}  // namespace
}  // namespace zorvex
