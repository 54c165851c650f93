// SPDX-License-Identifier: LGPL-2.1-or-later
// Flow control over the real queues: when the Demuxer may add a picture or
// an audio block, with the 80 MiB limit on pictures and audio together.
#include "pipeline/queues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "demux/demuxer.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;
using test::ToU16;
using test::WaitFor;

constexpr uint32_t kMiB = 1 << 20;
// 44.1 kHz stereo: 176,400 bytes a second.
constexpr uint32_t kSecondOfSound = 176400;

struct Fill {
  int pictures;
  uint32_t pictureBytes;
  int blocks;
  uint32_t blockBytes;
  double firstPicture = 0.0, pictureStep = 0.04;  // picture times
  double firstBlock = 0.0;                        // blocks follow each other
};

struct Case {
  const char* what;
  Fill fill;
  bool audioOnly, noAudio;
  bool video, audio;  // the answers for a picture's packet and an audio packet
  double t = 0.3;     // the packet's time
  bool picturesAlone = false;
};

TEST(FlowControl, TheByteLimitHoldsWithoutStallingTheOtherQueue) {
  const Case cases[] = {
      // Pictures fill the limit while audio is short: the audio must still
      // come, or the pictures, paced by it, would never drain.
      {"pictures over the limit, little audio", {7, 12 * kMiB, 2, 4096}, false, false, false, true},
      {"audio over the limit beside a video", {1, 4096, 7, 12 * kMiB}, false, false, false, false},
      {"much audio under the limit beside a video", {1, 4096, 200, 4096}, false, false, true, true},
      {"7 pictures and 7 blocks", {7, 4096, 7, 4096}, false, false, false, true},
      {"7 pictures without audio", {7, 4096, 0, 0}, false, true, false, true},
      // 4K pictures: the picture queue's own byte bound stops them at four
      // once the sound has enough, and never while it is short.
      {"4 big pictures and 7 blocks",
       {4, 12 * kMiB + kMiB / 2, 7, 4096},
       false,
       false,
       false,
       true},
      // Past 24 MiB the queue is bounded by time as well: three pictures of
      // 4K25 span 80 ms, two 40 ms; four of 4K60 (under 48 MiB) 50 ms.
      {"3 big pictures and 7 blocks", {3, 12 * kMiB + kMiB / 2, 7, 4096}, false, false, false, true},
      {"2 big pictures and 7 blocks", {2, 12 * kMiB + kMiB / 2, 7, 4096}, false, false, true, true},
      {"4 pictures of 4K60 and 7 blocks",
       {4, 12441600, 7, 4096, 0.0, 1.0 / 60},
       false,
       false,
       true,
       true},
      {"4 big pictures and 2 blocks", {4, 12 * kMiB + kMiB / 2, 2, 4096}, false, false, true, true},
      {"4 big pictures without audio", {4, 12 * kMiB + kMiB / 2, 0, 0}, false, true, false, true},
      // A cover picture bigger than the limit must not hold the sound back.
      {"audio-only, big cover, little audio", {1, 84 * kMiB, 3, 4096}, true, false, true, true},
      {"audio-only, audio over the limit", {0, 0, 8, 12 * kMiB}, true, false, false, false},
      // An audio-only queue is bounded by time, not by blocks: 16-sample
      // packets would otherwise hold less than one unit of the pull.
      {"audio-only, 500 blocks of 16 samples", {0, 0, 500, 64}, true, false, true, true},
      {"audio-only, 1.9 s queued", {0, 0, 19, kSecondOfSound / 10}, true, false, true, true},
      {"audio-only, 2.1 s queued", {0, 0, 21, kSecondOfSound / 10}, true, false, false, false},
      // The video stopped at 0.04 s: sound read far past it is bounded by
      // time as well, while sound beside the pictures is not.
      {"2.1 s of sound past the last picture",
       {1, 4096, 21, kSecondOfSound / 10},
       false,
       false,
       true,
       false,
       10.0},
      {"2.1 s of sound beside the pictures",
       {1, 4096, 21, kSecondOfSound / 10},
       false,
       false,
       true,
       true,
       0.5},
      // No picture yet (a video that starts late, or never decodes): sound
      // is read ahead up to 10 s.
      {"9.9 s of sound, no picture yet", {0, 0, 99, kSecondOfSound / 10}, false, false, true, true},
      {"10.1 s of sound, no picture yet",
       {0, 0, 101, kSecondOfSound / 10},
       false,
       false,
       true,
       false},
      // Above the beat's rate seven pictures are not enough to drop the
      // late ones from: the queue holds 100 ms.
      {"20 pictures 1 ms apart", {20, 4096, 7, 4096, 0.0, 0.001}, false, true, true, true},
      {"101 pictures 1 ms apart", {101, 4096, 7, 4096, 0.0, 0.001}, false, true, false, true},
      // The sound ended at 0.1 s: pictures read far past it are held to
      // their own bound even while the sound is short; near it they are not.
      {"7 pictures 2 s past the sound's end", {7, 4096, 2, 4410}, false, false, false, true, 2.1},
      {"7 pictures at the sound's end", {7, 4096, 2, 4410}, false, false, true, true, 0.3},
      {"7 pictures paced on their own", {7, 4096, 2, 4410}, false, false, false, true, 0.3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferPool pool;
    MediaQueues q(pool);
    for (int i = 0; i < c.fill.pictures; ++i) {
      QueuedPicture p;
      p.data = pool.Acquire(c.fill.pictureBytes);
      ASSERT_NE(p.data, nullptr);
      p.size = c.fill.pictureBytes;
      p.pts = c.fill.firstPicture + i * c.fill.pictureStep;
      ASSERT_TRUE(q.pictures.Push(p, [] { return false; }));
    }
    double at = c.fill.firstBlock;
    for (int i = 0; i < c.fill.blocks; ++i) {
      QueuedAudio a;
      a.data.assign(c.fill.blockBytes, 0);
      a.sampleRate = 44100;
      a.channels = 2;
      a.pts = at;
      at += static_cast<double>(c.fill.blockBytes) / kSecondOfSound;
      ASSERT_TRUE(q.audio.Push(std::move(a), [] { return false; }));
    }
    const MediaQueues::Flow flow{c.audioOnly, c.noAudio, c.picturesAlone};
    EXPECT_EQ(q.CanAcceptData(flow, false, c.t), c.video);
    EXPECT_EQ(q.CanAcceptData(flow, true, c.t), c.audio);
  }
}

// A real decoder filling the real queues, which nobody empties: each picture
// goes into a pool buffer and the picture queue, each packet first asks the
// queues for room, as the instance does.
class QueueFiller : public DemuxerInterface {
 public:
  explicit QueueFiller(PictureBounds bounds) : queues(pool, bounds) {}
  int OnVideoFrame(const uint8_t* data, int size, int width, int height, int pixelFormat,
                   double pts) override {
    QueuedPicture p;
    p.data = pool.Acquire(static_cast<size_t>(size));
    if (p.data == nullptr) return 0;
    std::memcpy(p.data, data, static_cast<size_t>(size));
    p.size = static_cast<uint32_t>(size);
    p.width = width;
    p.height = height;
    p.pixelFormat = pixelFormat;
    p.pts = pts;
    queues.pictures.Push(p, [] { return false; });
    return size;
  }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override { return size; }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double pts, int kind) override {
    const bool room = queues.CanAcceptData({false, true, false}, kind == kAudioPacket, pts);
    if (!room) ++refusals;
    return room;
  }
  void OnDemuxerEvent(int, intptr_t, int64_t) override {}
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return false; }

  BufferPool pool;
  MediaQueues queues;
  std::atomic<int> refusals{0};
};

// Past its timed size the picture queue stops at its time span: shown here
// with the timed size at one picture of a small real clip, where the count
// bound alone lets seven in (280 ms at 25 fps; at 4K that is 87 MB).
TEST(FlowControl, BigPicturesAreBoundedByTime) {
  // No B-frames: each packet gives one picture, asked for before it.
  const std::string clip =
      MakeClip("queues_video_25fps.mp4",
               "-f lavfi -i testsrc=size=64x36:rate=25:duration=2 -c:v libx264 -bf 0 -g 10 "
               "-pix_fmt yuv420p");
  const uint64_t picture = 64 * 36 * 3 / 2;
  struct Case {
    const char* what;
    PictureBounds bounds;
    size_t minCount;      // the count bound keeps at least this many
    double maxSpan;       // the queue never spans more
  };
  const Case cases[] = {
      {"timed past one picture, 100 ms", {48 << 20, picture, 0.1}, 2, 0.1 + 0.04 + 1e-6},
      {"timed past three pictures, 50 ms", {48 << 20, 3 * picture, 0.05}, 4, 0.12 + 1e-6},
      {"untimed (the 4K bound, small pictures)", {}, 7, 0.24 + 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueueFiller filler(c.bounds);
    Demuxer demuxer;
    ASSERT_EQ(demuxer.Init(ToU16(clip)), 0);
    demuxer.listener = &filler;
    demuxer.Start();
    // Refused again and again: the queue is as full as it gets.
    const bool stopped = WaitFor([&] { return filler.refusals >= 10; }, 20000);
    const size_t count = filler.queues.pictures.Count();
    const double span = filler.queues.pictures.Span();
    demuxer.Stop();
    demuxer.UnInit();
    ASSERT_TRUE(stopped);
    EXPECT_GE(count, c.minCount);
    EXPECT_LE(span, c.maxSpan) << count << " pictures";
    filler.queues.Clear(false);
  }
}

}  // namespace
}  // namespace zorvex
