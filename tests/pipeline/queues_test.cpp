// SPDX-License-Identifier: LGPL-2.1-or-later
// Flow control over the real queues: when the Demuxer may add a picture or
// an audio block, with the 80 MiB limit on pictures and audio together.
#include "pipeline/queues.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvex {
namespace {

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
      {"3 big pictures and 7 blocks", {3, 12 * kMiB + kMiB / 2, 7, 4096}, false, false, true, true},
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

}  // namespace
}  // namespace zorvex
