// SPDX-License-Identifier: LGPL-2.1-or-later
// The sound of a file decoded on frame threads waits for the first picture
// of the pass (after Open and after a seek), for a bounded time; on one
// thread it goes out as it is decoded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "demux/demuxer.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using Clock = std::chrono::steady_clock;
using test::MakeClip;
using test::ToU16;

// Sound and pictures from 0; B-pictures, so frame threads hold several.
std::string AvClip() {
  return MakeClip("first_picture_av_1200ms.mkv",
                  "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1.2 "
                  "-f lavfi -i sine=f=440:sample_rate=48000:duration=1.2 "
                  "-c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -c:a aac");
}

// Sound from 0, pictures only from 2 s: the file holds the first two
// seconds of sound before any picture packet.
std::string LatePicturesClip() {
  return MakeClip("first_picture_late_video_3s.mkv",
                  "-f lavfi -i sine=f=440:sample_rate=48000:duration=3 "
                  "-itsoffset 2 -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 "
                  "-map 0:a -map 1:v -c:v libx264 -pix_fmt yuv420p -c:a aac");
}

// Records when the first sound and how many pictures came, from `since`.
// Sound at or after `refuseFrom` seconds has no room: the reading stands
// there, as it does when a host stops pulling.
class FirstSound : public DemuxerInterface {
 public:
  int OnVideoFrame(const uint8_t*, int size, int, int, int, double) override {
    ++pictures;
    return size;
  }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override {
    std::lock_guard g(mutex);
    if (!heard) {
      heard = true;
      picturesBefore = pictures;
      refusedBefore = refused;
      after = Clock::now() - since;
    }
    return size;
  }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double pts, int kind) override {
    if (kind != kAudioPacket || pts < refuseFrom) return true;
    refused = true;
    return false;
  }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    if (code == 5) ended = true;
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }

  // Forgets the first sound: the next block is the next pass's first.
  void Arm() {
    std::lock_guard g(mutex);
    heard = false;
    pictures = 0;
    since = Clock::now();
  }
  bool Heard() {
    std::lock_guard g(mutex);
    return heard;
  }

  std::atomic<double> refuseFrom{1e9};
  std::atomic<bool> refused{false};
  std::atomic<bool> ended{false};
  std::atomic<int> pictures{0};
  std::mutex mutex;
  bool heard = false;          // guarded by mutex
  int picturesBefore = 0;      // guarded by mutex
  bool refusedBefore = false;  // guarded by mutex
  Clock::time_point since;     // guarded by mutex
  Clock::duration after{};     // guarded by mutex
};

// A picture that never comes (the reading stands in two seconds of sound
// before the first one): on frame threads the sound waits no longer than
// its bound and then goes out; on one thread it never waits.
TEST(FirstPicture, SoundWaitsForFrameThreadsBoundedAndNotForOneThread) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Demuxer demuxer;
    FirstSound sink;
    sink.refuseFrom = 1.0;
    demuxer.SetDecoderThreads(threads);
    ASSERT_EQ(demuxer.Init(ToU16(LatePicturesClip())), 0);
    ASSERT_EQ(demuxer.VideoDecoderThreads(), threads) << "frame threads are what is tested";
    demuxer.listener = &sink;
    sink.Arm();
    demuxer.Start();
    const bool heard = test::WaitFor([&] { return sink.Heard(); }, 5000);
    demuxer.Stop();
    demuxer.UnInit();
    ASSERT_TRUE(heard) << "the sound never went out";
    std::lock_guard g(sink.mutex);
    EXPECT_EQ(sink.picturesBefore, 0);
    const double ms = std::chrono::duration<double, std::milli>(sink.after).count();
    if (threads == 1) {
      EXPECT_FALSE(sink.refusedBefore) << "one thread: the sound goes out as it is decoded";
    } else {
      EXPECT_TRUE(sink.refusedBefore) << "frame threads: held while the reading went on";
      EXPECT_GE(ms, 300.0) << "held for the picture up to the bound";
      // Far from tight: a loaded machine stretches the demuxer's polling.
      EXPECT_LT(ms, 3000.0) << "held past its bound";
    }
  }
}

// On frame threads the first sound of the Open's pass, and of a seek's,
// goes out once the pass's first picture has; unless the picture took the
// whole bound, which a loaded machine may make it.
TEST(FirstPicture, OnFrameThreadsNoSoundBeforeThePassFirstPicture) {
  Demuxer demuxer;
  FirstSound sink;
  demuxer.SetDecoderThreads(4);
  ASSERT_EQ(demuxer.Init(ToU16(AvClip())), 0);
  ASSERT_EQ(demuxer.VideoDecoderThreads(), 4);
  demuxer.listener = &sink;
  sink.Arm();
  demuxer.Start();
  auto expectPictureFirst = [&](const char* pass) {
    ASSERT_TRUE(test::WaitFor([&] { return sink.Heard(); }, 5000)) << pass << ": no sound";
    std::lock_guard g(sink.mutex);
    const double ms = std::chrono::duration<double, std::milli>(sink.after).count();
    if (ms < 300.0) {
      EXPECT_GT(sink.picturesBefore, 0)
          << pass << ": sound after " << ms << " ms, before a picture";
    }
  };
  expectPictureFirst("open");
  // Each pass is read to its end, so no sound of the one before can come
  // after the seek. Generous: ThreadSanitizer on a loaded machine is slow.
  ASSERT_TRUE(test::WaitFor([&] { return sink.ended.load(); }, 30000)) << "no end of input";
  for (int64_t target : {700, 200, 900}) {
    SCOPED_TRACE(target);
    sink.ended = false;
    sink.Arm();
    demuxer.RequestSeekMs(target, 1200);
    expectPictureFirst("seek");
    ASSERT_TRUE(test::WaitFor([&] { return sink.ended.load(); }, 30000)) << "no end of input";
  }
  demuxer.Stop();
  demuxer.UnInit();
}

}  // namespace
}  // namespace zorvex
