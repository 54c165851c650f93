// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using std::chrono::steady_clock;

class CountingWorker : public Thread {
 public:
  explicit CountingWorker(bool honourStop) : honourStop(honourStop) {}
  ~CountingWorker() override { StopBeforeDestruction(); }
  std::atomic<int> bodies{0};
  std::atomic<bool> release{false};

 protected:
  int Run() override {
    ++bodies;
    while (honourStop ? !stopped : !release) {
      if (paused) idleEvent.Set();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
  }

 private:
  const bool honourStop;
};

TEST(Thread, SecondStartMakesNoThreadAndStopTwiceStopsOnce) {
  CountingWorker w(true);
  EXPECT_EQ(w.Start(), 0);
  EXPECT_EQ(w.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return w.bodies == 1; }, 2000));
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_EQ(w.Stop(), 0);
  EXPECT_FALSE(w.BodyActive());
  EXPECT_EQ(w.bodies, 1);
  // A stopped worker starts again.
  EXPECT_EQ(w.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return w.bodies == 2; }, 2000));
  w.Pause();
  EXPECT_TRUE(w.Idle().WaitFor(2000));
  w.Stop();
}

TEST(Thread, BodyThatIgnoresStopIsGivenUpAfterTheWaitAndKeptAlive) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  auto* w = new CountingWorker(false);
  w->SetKeepAlive(token);
  w->Start();
  ASSERT_TRUE(test::WaitFor([&] { return w->bodies == 1; }, 2000));
  token.reset();
  EXPECT_FALSE(watch.expired()) << "the running body holds the owner alive";
  auto begin = steady_clock::now();
  w->Stop();
  auto waited = steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(kStopWaitMs - 50));
  EXPECT_TRUE(w->BodyActive()) << "the overrunning body was detached, not joined";
  EXPECT_EQ(w->Start(), -1) << "a second body would run beside the detached one";
  EXPECT_EQ(w->bodies, 1);
  w->release = true;
  EXPECT_TRUE(w->WaitBodyEnd(2000));
  EXPECT_TRUE(test::WaitFor([&] { return watch.expired(); }, 2000));
  EXPECT_EQ(w->Start(), 0) << "once the old body has ended";
  ASSERT_TRUE(test::WaitFor([&] { return w->bodies == 2; }, 2000));
  w->release = true;
  delete w;
}

TEST(Thread, StopFromTheWorkersOwnThreadDoesNotWaitForItself) {
  struct SelfStopper : Thread {
    ~SelfStopper() override { StopBeforeDestruction(); }
    std::atomic<bool> returned{false};
    int Run() override {
      Stop();
      returned = true;
      return 0;
    }
  } w;
  w.Start();
  EXPECT_TRUE(test::WaitFor([&] { return w.returned.load(); }, 2000));
  EXPECT_TRUE(w.WaitBodyEnd(2000));
}

TEST(Thread, CurrentWorkerStoppingIsSeenOnlyOnTheWorkersThread) {
  struct Watcher : Thread {
    ~Watcher() override { StopBeforeDestruction(); }
    std::atomic<bool> sawStop{false};
    int Run() override {
      while (!CurrentWorkerStopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawStop = true;
      return 0;
    }
  } w;
  w.Start();
  EXPECT_FALSE(CurrentWorkerStopping());
  w.Stop();
  EXPECT_TRUE(w.sawStop);
}

TEST(Thread, AFinishedBodysThreadIdIsNotMistakenForANewThread) {
  struct Quick : Thread {
    ~Quick() override { StopBeforeDestruction(); }
    int Run() override { return 0; }
  } w;
  w.Start();
  ASSERT_TRUE(w.WaitBodyEnd(2000));
  w.Stop();
  // The C library hands a finished thread's id to the next thread it makes.
  bool taken = false;
  for (int i = 0; i < 20; ++i) {
    std::thread t([&] { taken |= w.OnOwnThread(); });
    t.join();
  }
  EXPECT_FALSE(taken);
}

TEST(Thread, WhatTheStandardLibraryThrowsInABodyEndsItAsAFailure) {
  struct Throwing : Thread {
    ~Throwing() override { StopBeforeDestruction(); }
    int Run() override {
      std::vector<int> v;
      return v.at(1);  // std::out_of_range
    }
  } w;
  struct OutOfMemory : Thread {
    ~OutOfMemory() override { StopBeforeDestruction(); }
    int Run() override { throw std::bad_alloc(); }
  } m;
  EXPECT_EQ(w.Start(), 0);
  EXPECT_EQ(m.Start(), 0);
  EXPECT_TRUE(w.WaitBodyEnd(2000));
  EXPECT_TRUE(m.WaitBodyEnd(2000));
  w.Stop();
  m.Stop();
  // Both can run again.
  EXPECT_EQ(w.Start(), 0);
  EXPECT_TRUE(w.WaitBodyEnd(2000));
}

}  // namespace
}  // namespace zorvex
