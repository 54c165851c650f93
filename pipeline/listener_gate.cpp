// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/listener_gate.h"

#include <chrono>

#include "runtime/thread.h"

namespace zorvex {

namespace {
// Gates this thread is inside (each counted once, however deep).
thread_local unsigned gatesHeld = 0;
}  // namespace

bool ListenerGate::InsideAnyGate() { return gatesHeld > 0; }

// The owner may enter again, which only deepens the count. A worker told to stop gives up with
// false, so a thread that holds the gate while waiting for that worker to end is not blocked by
// it; other threads wait without a limit.
bool ListenerGate::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock g(mutex);
  if (depth > 0 && owner == self) {
    ++depth;
    return true;
  }
  const bool worker = IsWorkerThread();
  while (depth > 0) {
    if (worker && CurrentWorkerStopping()) return false;
    if (worker) {
      // Wake() announces stops; the timeout only bounds a stop that came
      // without one.
      cv.wait_for(g, std::chrono::milliseconds(100));
      ++waits;
    } else {
      cv.wait(g);
    }
  }
  // Asked again, since the gate can come free, or be free from the start, with a stop already
  // pending.
  if (worker && CurrentWorkerStopping()) return false;
  owner = self;
  depth = 1;
  ++gatesHeld;
  return true;
}

void ListenerGate::Leave() {
  std::unique_lock g(mutex);
  if (depth == 0) return;
  if (depth > 1) {
    --depth;
    return;
  }
  // Still inside: what others left with the gate goes out first.
  while (!posted.empty()) {
    std::vector<Posted> batch = std::move(posted);
    posted.clear();
    // Unlocked, because the target may call back into the gate. depth stays 1, so other threads
    // keep out, and whatever they post meanwhile is taken by the next round.
    g.unlock();
    for (const Posted& e : batch) Deliver(e);
    g.lock();
  }
  depth = 0;
  owner = std::thread::id();
  --gatesHeld;
  cv.notify_all();
}

void ListenerGate::Deliver(const Posted& e) {
  const intptr_t p3 = e.hasText ? reinterpret_cast<intptr_t>(e.text.c_str()) : 0;
  if (target != nullptr) target->OnEvent(e.event, e.p1, e.p2, p3, e.p4);
}

void ListenerGate::Wake() {
  std::lock_guard g(mutex);
  cv.notify_all();
}

// Changed from inside the gate, so a call in progress on another thread ends before the old target
// is replaced.
void ListenerGate::SetTarget(EventTarget* t) {
  if (!Enter()) return;
  target = t;
  Leave();
}

bool ListenerGate::Send(int event, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
  if (!Enter()) return false;
  if (target != nullptr) target->OnEvent(event, p1, p2, p3, p4);
  Leave();
  return true;
}

void ListenerGate::SendBy(std::chrono::steady_clock::time_point deadline, int event, intptr_t p1,
                          intptr_t p2, const char16_t* text, intptr_t p4) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::unique_lock g(mutex);
    if (depth > 0 && owner == self) {
      ++depth;
    } else {
      cv.wait_until(g, deadline, [&] { return depth == 0; });
      if (depth > 0) {
        // Leave finds posted empty and frees the gate under one hold of the mutex, so an event
        // added here is not left behind. The text is copied, as the caller's pointer may not
        // outlive this call.
        Posted e{event, p1, p2, p4, {}, text != nullptr};
        if (text != nullptr) e.text = text;
        posted.push_back(std::move(e));
        return;
      }
      owner = self;
      depth = 1;
      ++gatesHeld;
    }
  }
  if (target != nullptr) target->OnEvent(event, p1, p2, reinterpret_cast<intptr_t>(text), p4);
  Leave();
}

uint64_t ListenerGate::Waits() const {
  std::lock_guard g(mutex);
  return waits;
}

}  // namespace zorvex
