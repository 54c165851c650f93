// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using std::chrono::steady_clock;

// A worker whose body loops until told to end. With honourStop true it watches `stopped`; with
// false it ignores a stop and waits for `release`, which lets a test overrun the wait in Stop.
class CountingWorker : public Thread {
 public:
  explicit CountingWorker(bool honourStop) : honourStop(honourStop) {}
  // The body uses this class's members, so it has to be stopped here, before they are destroyed;
  // the base destructor would run too late.
  ~CountingWorker() override { StopBeforeDestruction(); }
  std::atomic<int> bodies{0};
  std::atomic<bool> release{false};
  // The kernel's id of the body's thread: unlike std::thread::id (the C
  // library's descriptor, which it hands to the next thread it makes), not
  // given again soon.
  std::atomic<pid_t> tid{0};

 protected:
  int Run() override {
    // Stored before `bodies` goes up, so a test that has seen the new count reads the id of that
    // same body.
    tid = gettid();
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

// Both Start calls return 0, so the proof that the second made no body is that `bodies` stays at
// 1.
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
  // Pausing does not end the body; its loop goes on and signals the idle event on its next round.
  w.Pause();
  EXPECT_TRUE(w.Idle().WaitFor(2000));
  w.Stop();
}

// Stop waits about kStopWaitMs, then detaches the body. Until that body ends, Start refuses with
// -1 and the keep-alive token stays held; afterwards the token is dropped and Start works again.
TEST(Thread, BodyThatIgnoresStopIsGivenUpAfterTheWaitAndKeptAlive) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  auto* w = new CountingWorker(false);
  w->SetKeepAlive(token);
  w->Start();
  ASSERT_TRUE(test::WaitFor([&] { return w->bodies == 1; }, 2000));
  // From here the worker's side holds the last reference, so `watch` shows when it lets go.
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
  // `release` is still true, so this body counts itself and leaves its loop at once.
  EXPECT_EQ(w->Start(), 0) << "once the old body has ended";
  ASSERT_TRUE(test::WaitFor([&] { return w->bodies == 2; }, 2000));
  w->release = true;
  delete w;
}

// A Stop that waited for the body from inside the body could not see it end, so `returned` would
// not be set in time.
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
  // The test's own thread is not a worker, so the answer is false here even though a worker
  // exists.
  EXPECT_FALSE(CurrentWorkerStopping());
  w.Stop();
  // Stop has waited for the body to end, so the flag can be read without polling.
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
    // Each thread is joined before the next is made, which gives the id a chance to be reused and
    // lets `taken` be a plain bool.
    std::thread t([&] { taken |= w.OnOwnThread(); });
    t.join();
  }
  EXPECT_FALSE(taken);
}

// An exception that escapes a std::thread's function ends the whole process, so these bodies'
// exceptions must be caught before that. The worker must also stay usable after one.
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

TEST(Thread, SuccessiveBodiesRunOnOneThreadUntilOneOverruns) {
  CountingWorker w(false);
  ASSERT_EQ(w.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return w.bodies == 1; }, 2000));
  const pid_t first = w.tid;
  // Set before Stop, so the body ends within the wait and its thread is kept for the next Start.
  w.release = true;
  w.Stop();
  // Cleared only once the body has ended; otherwise the next body would leave its loop at once,
  // and the overrun below needs one that stays.
  w.release = false;
  ASSERT_EQ(w.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return w.bodies == 2; }, 2000));
  EXPECT_EQ(w.tid, first) << "a new thread per Start takes another thread's malloc arena";
  // This body overruns its stop: its thread is let go, and the next body
  // gets a thread of its own once the first has ended.
  w.Stop();
  EXPECT_TRUE(w.BodyActive());
  w.release = true;
  ASSERT_TRUE(w.WaitBodyEnd(2000));
  w.release = false;
  ASSERT_EQ(w.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return w.bodies == 3; }, 2000));
  // The ids must differ because the first thread was given up when its body overran.
  EXPECT_NE(w.tid, first);
  w.release = true;
  w.Stop();
}

TEST(Thread, AnOwnerFreedAsItsBodyEndsLetsItsThreadEnd) {
  struct Owned {
    CountingWorker worker{true};
  };
  auto owner = std::make_shared<Owned>();
  std::weak_ptr<Owned> watch = owner;
  // The owner contains the worker, which now holds the owner: a cycle that lasts until the body
  // ends and its token is dropped.
  owner->worker.SetKeepAlive(owner);
  ASSERT_EQ(owner->worker.Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return owner->worker.bodies == 1; }, 2000));
  // Copied while the owner is certain to exist; after the reset below the worker may already be
  // gone.
  const pid_t tid = owner->worker.tid;
  owner->worker.RequestStop();
  owner.reset();  // the body's token is the last: the owner goes on the worker's thread
  ASSERT_TRUE(test::WaitFor([&] { return watch.expired(); }, 2000));
  // Linux keeps one directory here per live thread of the process, so its disappearance shows that
  // the thread itself has ended, not just the body.
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  EXPECT_TRUE(test::WaitFor([&] { return access(task.c_str(), F_OK) != 0; }, 2000))
      << "the thread outlived its owner";
}

}  // namespace
}  // namespace zorvex
