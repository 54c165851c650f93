// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/decoder_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/frame_allocator.h"
#include "runtime/cpu_features.h"
#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;
using test::ToU16;

std::string SmallClip() {
  return MakeClip("threads_small.mkv",
                  "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.5 -c:v libx264 "
                  "-pix_fmt yuv420p");
}

// 1080p at 120 pictures a second, short: the automatic policy threads it.
// B-pictures make frame threads reorder, so a lost or doubled picture shows;
// 10-bit samples go through the conversion, which is threaded too.
std::string LargeClip() {
  return MakeClip("threads_large.mkv",
                  "-f lavfi -i testsrc2=size=1920x1080:rate=120:duration=0.1 -c:v libx264 "
                  "-preset ultrafast -bf 2 -g 6 -pix_fmt yuv420p10le");
}

// Odd-sized 4:2:2: its even part is converted, from a picture one row and
// column larger than the scaler was made for.
std::string OddClip() {
  return MakeClip("threads_odd_422.mkv",
                  "-f lavfi -i testsrc2=size=97x63:rate=25:duration=0.4 -c:v libx264 "
                  "-pix_fmt yuv422p");
}

TEST(DecoderThreads, AutomaticCountFollowsThePixelRateWithinTheCores) {
  struct Case {
    int w, h;
    double fps;
    int cores, expected;
    const char* why;
  } cases[] = {
      {320, 240, 25, 15, 1, "small"},
      {1920, 1080, 25, 15, 1, "1080p25 keeps one thread"},
      {1920, 1080, 30, 15, 1, "1080p30 is the last rate on one thread"},
      {1280, 720, 60, 15, 1, "720p60 is below it"},
      {1920, 1080, 60, 15, 4, "1080p60: three threads' worth and one spare"},
      {3840, 2160, 60, 15, 11, "4K60"},
      {3840, 2160, 60, 2, 2, "bounded by the cores"},
      {3840, 2160, 60, 1, 1, "one core"},
      {3840, 2160, 0, 15, 6, "no rate counts as 30"},
      {7680, 4320, 120, 64, kMaxDecoderThreads, "never more than FFmpeg's ceiling"},
      {0, 0, 60, 15, 1, "no size"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutomaticDecoderThreads(c.w, c.h, c.fps, c.cores), c.expected) << c.why;
  }
}

TEST(DecoderThreads, BudgetIsSharedAndGivenBack) {
  DecoderThreadBudget budget(3);
  EXPECT_EQ(budget.Take(9), 4) << "one plus all three extra";
  EXPECT_EQ(budget.Take(9), 1) << "spent: one thread";
  budget.Give(1);
  EXPECT_EQ(budget.ExtraInUse(), 3);
  budget.Give(4);
  EXPECT_EQ(budget.Take(2), 2);
  EXPECT_EQ(budget.Take(1000), 3) << "a host's count gets what is left, no more";
  EXPECT_EQ(budget.ExtraInUse(), 3);
  EXPECT_EQ(budget.Keep(3, 2), 2) << "a decoder running on fewer gives the rest back";
  EXPECT_EQ(budget.ExtraInUse(), 2);
  EXPECT_EQ(budget.Keep(2, 5), 2) << "keeping never takes more";
  budget.Give(2);
  budget.Give(2);
  EXPECT_EQ(budget.ExtraInUse(), 0);
  EXPECT_EQ(budget.Take(0), 1);
  EXPECT_EQ(budget.ExtraInUse(), 0);
}

class PictureCrcs : public DemuxerInterface {
 public:
  int OnVideoFrame(const uint8_t* data, int size, int, int, int, double pts) override {
    std::lock_guard g(mutex);
    pictures.push_back({pts, test::Crc32(data, static_cast<size_t>(size))});
    return size;
  }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override { return size; }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return Count() < room; }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    if (code == 5) ended = true;
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }

  std::vector<std::pair<double, uint32_t>> Pictures() {
    std::lock_guard g(mutex);
    return pictures;
  }
  size_t Count() {
    std::lock_guard g(mutex);
    return pictures.size();
  }
  std::atomic<bool> ended{false};
  std::atomic<size_t> room{1u << 30};  // refuse more once this many came

 private:
  std::mutex mutex;
  std::vector<std::pair<double, uint32_t>> pictures;  // guarded by mutex
};

// Decodes the whole clip with `threads` (0: automatic); the pictures' times
// and CRCs, and the count the decoder ran on.
std::vector<std::pair<double, uint32_t>> DecodeAll(const std::string& clip, int threads,
                                                   int* ranOn) {
  PictureCrcs sink;  // outlives the Demuxer's thread
  Demuxer demuxer;
  demuxer.SetDecoderThreads(threads);
  EXPECT_EQ(demuxer.Init(ToU16(clip)), 0);
  *ranOn = demuxer.VideoDecoderThreads();
  demuxer.listener = &sink;
  demuxer.Start();
  EXPECT_TRUE(test::WaitFor([&] { return sink.ended.load(); }, 60000)) << "no end of input";
  demuxer.Stop();
  demuxer.UnInit();
  return sink.Pictures();
}

TEST(DecoderThreads, SmallFilesDecodeOnOneThread) {
  Demuxer demuxer;
  ASSERT_EQ(demuxer.Init(ToU16(SmallClip())), 0);
  EXPECT_EQ(demuxer.VideoDecoderThreads(), 1);
  demuxer.UnInit();
  EXPECT_EQ(demuxer.VideoDecoderThreads(), 0);
}

TEST(DecoderThreads, LargeFilesDecodeOnSeveralThreadsWithTheSamePictures) {
  if (UsableCores() < 2) GTEST_SKIP() << "one core: nothing to thread";
  const int before = DecoderThreadBudget::Process().ExtraInUse();
  int threaded = 0, single = 0;
  const auto many = DecodeAll(LargeClip(), 0, &threaded);
  EXPECT_EQ(threaded, AutomaticDecoderThreads(1920, 1080, 120, UsableCores()));
  EXPECT_GT(threaded, 1);
  EXPECT_EQ(DecoderThreadBudget::Process().ExtraInUse(), before) << "UnInit gives them back";
  const auto one = DecodeAll(LargeClip(), 1, &single);
  EXPECT_EQ(single, 1);
  // Frame threads hold pictures back; the end of input must still bring out
  // every one, in order and with the same bytes. The first is dropped by
  // neither run (no seek).
  ASSERT_EQ(one.size(), 12u);
  EXPECT_EQ(many, one);
}

TEST(DecoderThreads, PicturesHeldByTheDecoderAtTheEndStillWaitForRoom) {
  // Eight frame threads hold the six pictures of this clip until the end of
  // the input: then they come out at once, past the room the queue has.
  const std::string clip = MakeClip("threads_drain.mkv",
                                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.24 "
                                    "-c:v libx264 -pix_fmt yuv420p");
  // The sink outlives the Demuxer, whose thread calls it until the
  // destructor stops it: a failed assertion below leaves the thread running.
  PictureCrcs sink;
  Demuxer demuxer;
  sink.room = 2;
  demuxer.SetDecoderThreads(8);
  ASSERT_EQ(demuxer.Init(ToU16(clip)), 0);
  ASSERT_EQ(demuxer.VideoDecoderThreads(), 8);
  demuxer.listener = &sink;
  demuxer.Start();
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 2; }, 30000)) << "no picture";
  // The decoder is drained by now or soon: give it time to overrun the room.
  EXPECT_FALSE(test::WaitFor([&] { return sink.Count() > 2; }, 300))
      << sink.Count() << " pictures for a room of 2";
  sink.room = 100;
  // Eight frame threads under TSan beside a busy machine took up to 12 s
  // to drain here (scripts/test.sh --under-load): a deadline, not a speed.
  EXPECT_TRUE(test::WaitFor([&] { return sink.ended.load(); }, 30000)) << "no end of input";
  EXPECT_EQ(sink.Count(), 6u) << "every held picture comes out once there is room";
  demuxer.Stop();
  demuxer.UnInit();
}

TEST(DecoderThreads, ConvertedPicturesHaveTheBytesOfOnePlainConversion) {
  // 10-bit: written straight into the picture buffer, in slices on the
  // decoder's threads. Odd 4:2:2: the even part.
  for (const std::string& clip : {LargeClip(), OddClip()}) {
    int threads = 0;
    std::vector<uint32_t> ours;
    for (const auto& [pts, crc] : DecodeAll(clip, 0, &threads)) ours.push_back(crc);
    const std::vector<uint32_t> reference = test::ReferencePictureCrcs(clip);
    ASSERT_FALSE(reference.empty()) << clip;
    EXPECT_EQ(ours, reference) << clip << " on " << threads << " threads";
  }
}

TEST(DecoderThreads, TheDecodersPlanesAreOursAndUnInitUnmapsThemAll) {
  const long before = FrameAllocator::MappedPlanes();
  for (int threads : {1, 4}) {
    PictureCrcs sink;  // outlives the Demuxer's thread
    Demuxer demuxer;
    demuxer.SetDecoderThreads(threads);
    ASSERT_EQ(demuxer.Init(ToU16(LargeClip())), 0);
    demuxer.listener = &sink;
    sink.room = 2;  // the Demuxer waits with the decoder's pictures in hand
    demuxer.Start();
    ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 2; }, 30000)) << "no picture";
    EXPECT_GT(FrameAllocator::MappedPlanes(), before) << threads << " threads";
    sink.room = 1u << 30;
    EXPECT_TRUE(test::WaitFor([&] { return sink.ended.load(); }, 60000)) << "no end of input";
    demuxer.Stop();
    demuxer.UnInit();
    EXPECT_EQ(FrameAllocator::MappedPlanes(), before) << threads << " threads";
  }
}

TEST(DecoderThreads, OpenInstancesShareTheProcessBudget) {
  if (UsableCores() < 2) GTEST_SKIP() << "one core: nothing to share";
  DecoderThreadBudget& budget = DecoderThreadBudget::Process();
  const int before = budget.ExtraInUse();
  // Enough instances of a large file to spend the budget several times.
  std::vector<std::unique_ptr<Demuxer>> open;
  int total = 0;
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<Demuxer>());
    ASSERT_EQ(open.back()->Init(ToU16(LargeClip())), 0);
    total += open.back()->VideoDecoderThreads() - 1;
  }
  EXPECT_LE(total + before, UsableCores() - 1) << "extra threads beyond the cores";
  EXPECT_EQ(open.back()->VideoDecoderThreads(), 1) << "the last comes when the budget is spent";
  open.clear();  // a Demuxer destroyed without UnInit gives its threads back too
  EXPECT_EQ(budget.ExtraInUse(), before);
}

}  // namespace
}  // namespace zorvex
