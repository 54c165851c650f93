// Flow control over the real queues: when the Demuxer may add a picture or
// an audio block, with the 80 MiB limit on pictures and audio together.
#include "pipeline/queues.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvex {
namespace {

constexpr uint32_t kMiB = 1 << 20;

struct Fill {
  int pictures;
  uint32_t pictureBytes;
  int blocks;
  uint32_t blockBytes;
};

struct Case {
  const char* what;
  Fill fill;
  bool audioOnly, noAudio;
  bool video, audio;  // the answers for a picture's packet and an audio packet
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
      {"4 big pictures and 7 blocks", {4, 12 * kMiB + kMiB / 2, 7, 4096}, false, false, false,
       true},
      {"3 big pictures and 7 blocks", {3, 12 * kMiB + kMiB / 2, 7, 4096}, false, false, true, true},
      {"4 big pictures and 2 blocks", {4, 12 * kMiB + kMiB / 2, 2, 4096}, false, false, true, true},
      {"4 big pictures without audio", {4, 12 * kMiB + kMiB / 2, 0, 0}, false, true, false, true},
      // A cover picture bigger than the limit must not hold the sound back.
      {"audio-only, big cover, little audio", {1, 84 * kMiB, 3, 4096}, true, false, true, true},
      {"audio-only, 50 blocks", {0, 0, 50, 4096}, true, false, true, true},
      {"audio-only, 51 blocks", {0, 0, 51, 4096}, true, false, false, false},
      {"audio-only, audio over the limit", {0, 0, 8, 12 * kMiB}, true, false, false, false},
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
      ASSERT_TRUE(q.pictures.Push(p, [] { return false; }));
    }
    for (int i = 0; i < c.fill.blocks; ++i) {
      QueuedAudio a;
      a.data.assign(c.fill.blockBytes, 0);
      ASSERT_TRUE(q.audio.Push(std::move(a), [] { return false; }));
    }
    EXPECT_EQ(q.CanAcceptData(c.audioOnly, c.noAudio, false), c.video);
    EXPECT_EQ(q.CanAcceptData(c.audioOnly, c.noAudio, true), c.audio);
  }
}

}  // namespace
}  // namespace zorvex
