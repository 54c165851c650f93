// SPDX-License-Identifier: LGPL-2.1-or-later
// One host operation on an instance: holds the instance's operation lock
// (and the instance alive) for its scope, makes the instance the owner of the
// log lines raised on this thread meanwhile, and delivers the events raised
// on this thread meanwhile, for this or any other instance, once the lock is
// released. Used by the host/ files.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/ffmpeg_media_file.h"
#include "runtime/instance_registry.h"

namespace zorvex {

struct DeferredEvent {
  CFFmpegMediaFile* target;
  std::shared_ptr<void> keep;  // the target, alive until its event is out
  int event;
  intptr_t p1, p2, p4;
  std::u16string text;  // a log line's text, copied: the caller's is gone by then
};

// The operations a thread is inside, innermost first.
struct OperationFrame {
  const CFFmpegMediaFile* owner = nullptr;
  std::vector<DeferredEvent> events;
  OperationFrame* outer = nullptr;
};

// The innermost operation of owner on this thread, or null.
OperationFrame* FrameOf(const CFFmpegMediaFile* owner);
// The outermost operation on this thread, or null: events raised inside
// any operation wait there, so none goes out while a lock is held.
OperationFrame* OutermostFrame();

class CFFmpegMediaFile::Operation {
 public:
  // Host threads wait for the lock. A worker thread (a listener calling in)
  // gives up when the instance is being closed or the worker stopped. On a
  // thread already inside an operation of this instance it goes on inside it.
  explicit Operation(CFFmpegMediaFile& f);
  ~Operation() { Release(); }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  explicit operator bool() const { return held; }
  // Unlocks and delivers the events kept meanwhile (once). An event whose
  // listener is still busy at deliverBy is left to that listener's thread.
  void Release(std::chrono::steady_clock::time_point deliverBy =
                   std::chrono::steady_clock::time_point::max());

 private:
  CFFmpegMediaFile& file;
  const std::shared_ptr<void> keep;
  OperationFrame frame;
  std::optional<LogOwnerScope> logOwner;  // while held
  bool held = false;
  bool owns = false;
};

}  // namespace zorvex
