#include "pipeline/video_model.h"

#include <cstdlib>
#include <cstring>

#include "pipeline/interfaces.h"
#include "runtime/time.h"

namespace zorvex {

CVideoModel::~CVideoModel() {
  // The instance stops the clock first; a body still running here would be
  // one that overran, and the instance's keep-alive prevents that.
  std::free(buffer);
}

void CVideoModel::SetPictureSize(int w, int h) {
  if (w <= 0 || h <= 0) return;
  std::free(buffer);
  width = w;
  height = h;
  bufferSize = static_cast<uint32_t>((static_cast<uint64_t>(w) + 1) * (h + 1) * 3 / 2);
  buffer = static_cast<uint8_t*>(std::malloc(bufferSize));
  if (buffer == nullptr) bufferSize = 0;
}

int CVideoModel::Start() {
  if (!stopped) return 0;
  stopped = false;
  if (buffer != nullptr) std::memset(buffer, 0, bufferSize);
  if (!thread.Launch([this] { Body(); }, keepAlive.lock(), BoundedThread::Priority::kAboveNormal,
                     &stopped)) {
    stopped = true;
    return -1;
  }
  return 0;
}

int CVideoModel::Stop() {
  if (stopped) return 0;
  stopped = true;
  thread.Finish(kStopWaitMs);
  return 0;
}

void CVideoModel::FreeBuffer() {
  std::free(buffer);
  buffer = nullptr;
  bufferSize = 0;
}

void CVideoModel::Body() {
  if (stopped) return;
  do {
    SleepMs(interval.load(std::memory_order_relaxed));
    if (stopped) break;
    if (VideoModelInterface* s = sink.load()) s->OnVideoTick(&buffer, &bufferSize, &width, &height);
  } while (!stopped);
}

}  // namespace zorvex
