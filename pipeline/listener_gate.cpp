#include "pipeline/listener_gate.h"

#include <chrono>

#include "runtime/thread.h"

namespace zorvex {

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
  if (worker && CurrentWorkerStopping()) return false;
  owner = self;
  depth = 1;
  return true;
}

void ListenerGate::Leave() {
  std::lock_guard g(mutex);
  if (depth == 0) return;
  if (--depth == 0) {
    owner = std::thread::id();
    cv.notify_all();
  }
}

void ListenerGate::Wake() {
  std::lock_guard g(mutex);
  cv.notify_all();
}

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

uint64_t ListenerGate::Waits() const {
  std::lock_guard g(mutex);
  return waits;
}

}  // namespace zorvex
