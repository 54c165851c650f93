// SPDX-License-Identifier: LGPL-2.1-or-later
// The listener gate: the one door through which the instance calls its host.
// It holds the host's event target and a lock that makes listener calls one
// at a time per instance. The lock is recursive, so a host may close or
// destroy the instance from inside its listener. A worker thread that waits
// for the lock gives up once it is asked to stop (Wake tells it to look), so
// a host that holds the lock cannot keep Close waiting; its event is then
// dropped. Waiting happens in the kernel, not in a polling loop.
//
// SendBy waits only until a deadline: an event that cannot go in by then is
// left with the gate, and the thread that holds it sends it as it leaves. So
// a host call is never held up longer than it promises by a listener that
// blocks, and the event still comes, in order, once the listener returns.
//
// Lock order: the gate's lock is taken before the operation lock (a listener
// calls in) and any queue lock, and never while an operation lock is held
// (operations defer their events until they have released it). A thread
// inside one gate does not wait for another: it uses SendBy with no wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/worker_interfaces.h"

namespace zorvex {

class ListenerGate {
 public:
  // Takes the gate. On a worker thread that is being stopped it returns
  // false instead of waiting (and also once the wait would outlast a stop).
  bool Enter();
  void Leave();
  // Wakes workers waiting in Enter, so they see a stop request at once.
  void Wake();

  // Target may be null: then events go nowhere. Set under the gate.
  void SetTarget(EventTarget* t);
  // Calls the target inside the gate; false when the gate was given up.
  bool Send(int event, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0, intptr_t p4 = 0);
  // Send with a bounded wait (see above). text, when given, is copied and
  // passed as p3 (a log line's text).
  void SendBy(std::chrono::steady_clock::time_point deadline, int event, intptr_t p1, intptr_t p2,
              const char16_t* text, intptr_t p4);
  // True while this thread is inside some instance's gate (in a listener
  // call). Such a thread never waits for another gate: a listener that calls
  // an instance whose own listener calls back would wait for ever.
  static bool InsideAnyGate();
  // For callers that already hold the gate.
  EventTarget* TargetLocked() const { return target; }

  // Worker-thread wake-ups spent waiting (for the benchmark).
  uint64_t Waits() const;

 private:
  struct Posted {
    int event;
    intptr_t p1, p2, p4;
    std::u16string text;
    bool hasText;
  };
  void Deliver(const Posted& e);

  mutable std::mutex mutex;
  std::condition_variable cv;
  std::thread::id owner;          // guarded by mutex
  unsigned depth = 0;             // guarded by mutex
  uint64_t waits = 0;             // guarded by mutex
  std::vector<Posted> posted;     // guarded by mutex; sent by the holder as it leaves
  EventTarget* target = nullptr;  // read and written inside the gate
};

}  // namespace zorvex
