// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <exception>
#include <functional>

#include "runtime/instance_registry.h"

namespace zorvex {

void IdleEvent::Set() {
  std::lock_guard g(mutex);
  signalled = true;
  cv.notify_all();
}

void IdleEvent::Reset() {
  std::lock_guard g(mutex);
  signalled = false;
}

bool IdleEvent::WaitFor(int timeoutMs) {
  std::unique_lock g(mutex);
  if (!cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return signalled; })) {
    return false;
  }
  signalled = false;
  return true;
}

BoundedThread::~BoundedThread() {
  if (!worker) return;
  // On the body's own thread (its owner freed from inside the body) only
  // letting go is possible; elsewhere wait as a stop does.
  if (!IsCurrentThread()) Finish(kStopWaitMs);
  if (worker) EndWorker(/*wait=*/!IsCurrentThread() && !BodyActive());
}

namespace {
thread_local const std::atomic<bool>* currentStopFlag = nullptr;
}  // namespace

bool IsWorkerThread() { return currentStopFlag != nullptr; }

bool CurrentWorkerStopping() {
  return currentStopFlag != nullptr && currentStopFlag->load(std::memory_order_relaxed);
}

void BoundedThread::Serve(const std::shared_ptr<Worker>& w) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock g(w->mutex);
      w->cv.wait(g, [&] { return w->job || w->quit; });
      // A body handed over runs even when the end is asked beside it: its
      // owner waits for it.
      if (!w->job) return;
      job = std::move(w->job);
      w->job = nullptr;
    }
    job();
  }
}

void BoundedThread::EndWorker(bool wait) {
  {
    std::lock_guard g(worker->mutex);
    worker->quit = true;
    worker->cv.notify_all();
  }
  if (worker->handle.joinable()) {
    if (wait) {
      worker->handle.join();
    } else {
      worker->handle.detach();
    }
  }
  worker.reset();
}

bool BoundedThread::Launch(std::function<void()> body, std::shared_ptr<void> keepAlive,
                           Priority priority, const std::atomic<bool>* stopFlag) {
  // A body still running (from its own thread, or one that overran) keeps
  // its thread; this one gets another.
  if (worker && BodyActive() && !Finish(kStopWaitMs) && worker) EndWorker(false);
  std::shared_ptr<Done> state;
  try {
    state = std::make_shared<Done>();
    std::function<void()> job = [body = std::move(body), keepAlive = std::move(keepAlive), state,
                                 priority, stopFlag]() mutable {
      state->bodyId = std::this_thread::get_id();
      currentStopFlag = stopFlag;
      if (priority == Priority::kAboveNormal) {
        // Best effort: an unprivileged process may not raise its priority.
        (void)setpriority(PRIO_PROCESS, 0, -1);
      }
      try {
        body();
      } catch (...) {
        // A body's own failure path comes first (ThreadEntry, the clock);
        // nothing may end the process from here.
      }
      body = nullptr;
      {
        std::lock_guard g(state->mutex);
        state->done = true;
        state->cv.notify_all();
      }
      // Last: this may free the owner, and with it the objects above.
      keepAlive.reset();
      currentStopFlag = nullptr;
      // The next body on this thread is another's: forget this one.
      state->bodyId = std::thread::id();
    };
    if (!worker) {
      auto w = std::make_shared<Worker>();
      w->handle = std::thread([w] { Serve(w); });
      worker = std::move(w);
    }
    // Published before the body runs: it reads `state`, never `done`.
    done = state;
    std::lock_guard g(worker->mutex);
    worker->job = std::move(job);
    worker->cv.notify_one();
  } catch (const std::exception&) {  // no thread (system_error) or no memory
    if (state) {
      std::lock_guard g(state->mutex);
      state->done = true;
    }
    return false;
  }
  return true;
}

bool BoundedThread::IsCurrentThread() const {
  return done && done->bodyId.load() == std::this_thread::get_id();
}

bool BoundedThread::Finish(int timeoutMs) {
  // From the body itself: never wait for oneself; the owner finishes later.
  if (IsCurrentThread()) return false;
  if (!done) return true;
  bool ended;
  {
    std::unique_lock g(done->mutex);
    ended = done->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
  }
  if (!ended && worker) EndWorker(false);
  return ended;
}

bool BoundedThread::BodyActive() const {
  if (!done) return false;
  std::lock_guard g(done->mutex);
  return !done->done;
}

bool BoundedThread::WaitBodyEnd(int timeoutMs) const {
  if (!done) return true;
  std::unique_lock g(done->mutex);
  return done->cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
}

Thread::~Thread() { StopBeforeDestruction(); }

void Thread::StopBeforeDestruction() {
  if (!stopped) Stop();
}

int Thread::Start() {
  if (!stopped) return 0;
  if (handle.BodyActive()) return -1;
  stopped = false;
  paused = false;
  if (!handle.Launch(
          [this, owner = logOwner] {
            LogOwnerScope scope(owner);
            ThreadEntry(this);
          },
          keepAlive.lock(),
                     BoundedThread::Priority::kNormal, &stopped)) {
    stopped = true;
    return -1;
  }
  return 0;
}

void Thread::Wake() {
  std::lock_guard g(wakeMutex);
  woken = true;
  wakeCv.notify_all();
}

void Thread::SleepUnlessWoken(uint32_t ms) {
  std::unique_lock g(wakeMutex);
  wakeCv.wait_for(g, std::chrono::milliseconds(ms), [&] { return woken || stopped.load(); });
  woken = false;
}

int Thread::Stop() {
  stopped = true;
  Wake();
  handle.Finish(kStopWaitMs);
  return 0;
}

int Thread::ThreadEntry(void* param) {
  try {
    return static_cast<Thread*>(param)->Run();
  } catch (const std::exception&) {
    return -1;  // what the standard library throws ends the body as a failure
  }
}

}  // namespace zorvex
