// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/video_model.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>

#include "runtime/worker_interfaces.h"
#include "runtime/instance_registry.h"
#include "runtime/memory.h"

namespace zorvex {

CVideoModel::~CVideoModel() {
  // The instance stops the clock first; a body still running here would be
  // one that overran, and the instance's keep-alive prevents that.
  FreeZeroed(buffer);
}

void CVideoModel::SetPictureSize(int w, int h) {
  if (w <= 0 || h <= 0) return;
  FreeZeroed(buffer);
  buffer = nullptr;
  bufferSize = 0;
  width = w;
  height = h;
  // Never cut to 32 bits: a size a picture's int32 size cannot name gets no buffer.
  const uint64_t size = (static_cast<uint64_t>(w) + 1) * (static_cast<uint64_t>(h) + 1) * 3 / 2;
  if (size > static_cast<uint64_t>(INT32_MAX)) return;
  // Zeroed pages the system hands out untouched: when pictures go out in
  // their pool buffers this one is never written, and costs no memory.
  buffer = AllocateZeroed(size);
  if (buffer != nullptr) {
    bufferSize = static_cast<uint32_t>(size);
    bufferFresh = true;
  }
}

int CVideoModel::Start() {
  if (!stopped) return 0;
  // A body that overran its stop would run beside the new one.
  if (thread.BodyActive()) return -1;
  {
    std::lock_guard g(wakeMutex);
    wakeRequested = false;
  }
  stopped = false;
  if (buffer != nullptr && !bufferFresh) std::memset(buffer, 0, bufferSize);
  bufferFresh = false;
  if (!thread.Launch(
          [this, owner = logOwner] {
            LogOwnerScope scope(owner);
            Body();
          },
          keepAlive.lock(), BoundedThread::Priority::kAboveNormal, &stopped)) {
    stopped = true;
    return -1;
  }
  return 0;
}

int CVideoModel::Stop() {
  RequestStop();
  thread.Finish(kStopWaitMs);
  return 0;
}

void CVideoModel::RequestStop() {
  stopped = true;
  Wake();
}

void CVideoModel::SetInterval(uint32_t ms) {
  if (interval.exchange(ms) != ms) Wake();
}

void CVideoModel::Wake() {
  std::lock_guard g(wakeMutex);
  wakeRequested = true;
  wakeCv.notify_all();
}

bool CVideoModel::SleepOneBeat() {
  std::unique_lock g(wakeMutex);
  wakeCv.wait_for(g, std::chrono::milliseconds(interval.load(std::memory_order_relaxed)),
                  [&] { return wakeRequested || stopped.load(); });
  wakeRequested = false;
  return !stopped;
}

void CVideoModel::FreeBuffer() {
  FreeZeroed(buffer);
  buffer = nullptr;
  bufferSize = 0;
}

void CVideoModel::Body() {
  if (stopped) return;
  try {
    bool again = false;
    while (again ? !stopped.load() : SleepOneBeat()) {
      int delivered = 0;
      if (VideoModelInterface* s = sink.load()) {
        delivered = s->OnVideoTick(&buffer, &bufferSize, &width, &height);
      }
      // Free-running: the queue may hold more; the sleep comes when it is empty.
      again = freeRunning && delivered > 0;
    }
  } catch (const std::exception&) {
    // Out of memory inside a tick: the clock stops ticking, the host survives.
  }
}

}  // namespace zorvex
