// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/video_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/worker_interfaces.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using Clock = std::chrono::steady_clock;

// Ticks arrive on the clock's thread while the test reads them, so the mutex guards every access
// to the list.
struct TickRecorder : VideoModelInterface {
  std::mutex mutex;
  std::vector<Clock::time_point> ticks;
  int OnVideoTick(uint8_t**, uint32_t*, int*, int*) override {
    std::lock_guard g(mutex);
    ticks.push_back(Clock::now());
    return 0;
  }
  size_t Count() {
    std::lock_guard g(mutex);
    return ticks.size();
  }
};

// A size with a zero or negative side is ignored and leaves the buffer as it was: none at first,
// the 640 x 480 one later.
TEST(VideoModel, SetPictureSizeAllocatesWithTheSpareRowAndColumn) {
  CVideoModel clock;
  clock.SetPictureSize(0, 480);
  EXPECT_EQ(clock.BufferSize(), 0u);
  clock.SetPictureSize(640, 480);
  // 641 * 481 * 3 / 2 = 462481.5, rounded down by the integer division.
  EXPECT_EQ(clock.BufferSize(), 462481u);
  clock.SetPictureSize(-1, 10);
  EXPECT_EQ(clock.BufferSize(), 462481u);
}

TEST(VideoModel, IntervalChangeTakesEffectAfterTheSleepUnderWay) {
  TickRecorder sink;
  CVideoModel clock;
  clock.sink = &sink;
  // Starting a running clock, like stopping a stopped one below, also returns 0.
  EXPECT_EQ(clock.Start(), 0);
  EXPECT_EQ(clock.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 5; }, 2000));
  clock.interval = 500;
  size_t atChange = sink.Count();
  // Three more ticks make index atChange + 2 valid; at 500 ms apart they take about a second.
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= atChange + 3; }, 3000));
  std::vector<Clock::time_point> ticks;
  {
    // Copied under the lock, since a push_back during the indexing below could move the elements.
    std::lock_guard g(sink.mutex);
    ticks = sink.ticks;
  }
  // Past the tick that ends the running 10 ms sleep, ticks come 500 ms apart.
  auto gap = ticks[atChange + 2] - ticks[atChange + 1];
  EXPECT_GE(gap, std::chrono::milliseconds(450));
  EXPECT_EQ(clock.Stop(), 0);
  EXPECT_EQ(clock.Stop(), 0);
  size_t stoppedAt = sink.Count();
  EXPECT_FALSE(test::WaitFor([&] { return sink.Count() > stoppedAt; }, 100));
}

TEST(VideoModel, TicksWithoutASinkDoNothing) {
  CVideoModel clock;
  clock.SetPictureSize(16, 16);
  clock.Start();
  EXPECT_FALSE(clock.IsStopped());
  clock.Stop();
  EXPECT_TRUE(clock.IsStopped());
}

// An exception that left the thread's function would call std::terminate, so getting past the wait
// already shows it was caught.
TEST(VideoModel, ATickThatThrowsEndsTheClockNotTheProcess) {
  struct Throwing : VideoModelInterface {
    std::atomic<int> ticks{0};
    int OnVideoTick(uint8_t**, uint32_t*, int*, int*) override {
      ++ticks;
      throw std::bad_alloc();
    }
  } sink;
  CVideoModel clock;
  clock.SetPictureSize(16, 16);
  clock.sink = &sink;
  ASSERT_EQ(clock.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return sink.ticks > 0; }, 2000));
  // Asked before Stop, so it is the throw that ended the body.
  EXPECT_TRUE(clock.WaitBodyEnd(2000));
  clock.Stop();
}

TEST(VideoModel, ABufferBeyond32BitsIsNotMade) {
  CVideoModel clock;
  clock.SetPictureSize(65536, 65536);  // (w + 1) * (h + 1) * 3 / 2 is above 4 GiB
  EXPECT_EQ(clock.BufferSize(), 0u);
  EXPECT_EQ(clock.Buffer(), nullptr);
  // The refused size does not stick: a later one that fits still gets its buffer, 433 bytes here.
  clock.SetPictureSize(16, 16);
  EXPECT_EQ(clock.BufferSize(), 17u * 17 * 3 / 2);
}

}  // namespace
}  // namespace zorvex
