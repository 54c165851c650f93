// SPDX-License-Identifier: LGPL-2.1-or-later
// Base of the long-running workers. The owner starts and stops; the body
// (Run) polls `stopped` and `paused`.
//
// Stop waits at most 5000 ms for the body. There is no forced termination on
// this platform: a body that overruns is detached and ends on its own later.
// So that nothing it still touches is freed under it, the owner may hand the
// thread a keep-alive token (SetKeepAlive); the running body holds a strong
// reference to it until Run has returned. A Stop from the worker's own thread
// (an owner closing from inside a callback) never waits for itself.
//
// Start, Stop, Pause and Resume are called by the owner, never concurrently.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvex {

class DemuxerInterface;

inline constexpr int kStopWaitMs = 5000;

// An auto-reset event nobody in the library waits on; kept so tests and
// hosts can see the body idling.
class IdleEvent {
 public:
  void Set();
  void Reset();
  // True when the event was signalled within timeoutMs (and resets it).
  bool WaitFor(int timeoutMs);

 private:
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;  // guarded by mutex
};

// Runs `body` on a thread of its own and stops it with the bounded wait;
// shared by Thread and the video clock, which has the same protocol.
//
// The thread outlives the body and runs the next Launch's, until the object
// goes or a body overruns its wait (that thread is let go and ends after the
// body; the next Launch starts another). A new thread per session would take
// whichever malloc arena was given up last, often a decoder thread's, while a
// decoder thread grew a new one: 17 MB more after each Close and Open at 4K.
class BoundedThread {
 public:
  enum class Priority { kNormal, kAboveNormal };
  BoundedThread() = default;
  ~BoundedThread();
  BoundedThread(const BoundedThread&) = delete;
  BoundedThread& operator=(const BoundedThread&) = delete;

  // False when the thread could not be created. stopFlag is the owner's stop
  // request, visible to code on the thread through CurrentWorkerStopping().
  bool Launch(std::function<void()> body, std::shared_ptr<void> keepAlive, Priority priority,
              const std::atomic<bool>* stopFlag);
  // Waits up to timeoutMs for the body to end; lets the thread go when the
  // body overruns. From the thread itself it never waits. True when it ended.
  bool Finish(int timeoutMs);
  bool IsCurrentThread() const;
  // True while an earlier body still runs (also one that was detached).
  bool BodyActive() const;
  // Waits for a detached body to end; true when it has.
  bool WaitBodyEnd(int timeoutMs) const;

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;                      // guarded by mutex
    std::atomic<std::thread::id> bodyId{};  // written by the body as it starts
  };
  // The thread and what it is handed; shared with the thread.
  struct Worker {
    std::mutex mutex;
    std::condition_variable cv;
    std::function<void()> job;  // guarded by mutex
    bool quit = false;          // guarded by mutex
    std::thread handle;         // the owner's alone
  };
  static void Serve(const std::shared_ptr<Worker>& worker);
  // Tells the thread to end after its body, then joins it (wait) or lets
  // it go.
  void EndWorker(bool wait);

  std::shared_ptr<Worker> worker;  // the owner's; null until a Launch
  std::shared_ptr<Done> done;      // shared with the running body
};

// True on a worker thread whose owner asked it to stop; false on any other
// thread. Lets a worker give up a wait that only the host can end.
bool CurrentWorkerStopping();
// True on a thread started by BoundedThread (a worker or the clock).
bool IsWorkerThread();

class Thread {
 public:
  Thread() = default;
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Refused (-1) while the body of an earlier Start still runs (one that
  // overran its Stop and was let go): two bodies never share the object.
  int Start();
  int Stop();
  // Sets the stop flag without waiting; a later Stop waits.
  void RequestStop() {
    stopped = true;
    Wake();
  }
  int Pause() {
    paused = true;
    return 0;
  }
  int Resume() {
    paused = false;
    Wake();
    return 0;
  }

  bool IsStopped() const { return stopped; }
  bool IsPaused() const { return paused; }
  void SetPaused(bool p) {
    paused = p;
    if (!p) Wake();
  }
  // Ends the body's current SleepUnlessWoken at once (a seek, say).
  void Wake();
  // A token the running body keeps alive until Run returns (see above).
  void SetKeepAlive(std::weak_ptr<void> token) { keepAlive = std::move(token); }
  // The instance the body's log lines belong to; set before Start.
  void SetLogOwner(DemuxerInterface* owner) { logOwner = owner; }
  // True while a body runs, including one detached by an overrunning Stop.
  bool BodyActive() const { return handle.BodyActive(); }
  bool WaitBodyEnd(int timeoutMs) const { return handle.WaitBodyEnd(timeoutMs); }
  IdleEvent& Idle() { return idleEvent; }
  // True when called from this worker's own thread (while it is attached).
  bool OnOwnThread() const { return handle.IsCurrentThread(); }

 protected:
  virtual int Run() = 0;
  // Sleeps up to ms; a Stop, a Resume or a Wake ends it early, so an idle
  // body can sleep long and still answer at once.
  void SleepUnlessWoken(uint32_t ms);
  // Must be called first in the destructor of a derived class, so no body
  // runs on a half-destroyed object.
  void StopBeforeDestruction();

  std::atomic<bool> stopped{true};
  std::atomic<bool> paused{false};
  IdleEvent idleEvent;

 private:
  std::mutex wakeMutex;
  std::condition_variable wakeCv;
  bool woken = false;  // guarded by wakeMutex

  static int ThreadEntry(void* param);

  BoundedThread handle;
  std::weak_ptr<void> keepAlive;
  DemuxerInterface* logOwner = nullptr;
};

}  // namespace zorvex
