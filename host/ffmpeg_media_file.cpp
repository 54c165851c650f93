#include "host/ffmpeg_media_file.h"

#include <chrono>
#include <thread>

#include "demux/demuxer.h"
#include "pipeline/video_model.h"
#include "runtime/instance_registry.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle.h"

namespace zorvex {

CFFmpegMediaFile* CFFmpegMediaFile::Create(const char16_t* path, IMediaFileListener* listener,
                                           bool audioOnlyPicture) {
  auto* instance = new CFFmpegMediaFile(path, listener, audioOnlyPicture);
  instance->selfRef =
      std::shared_ptr<void>(instance, [](void* p) { delete static_cast<CFFmpegMediaFile*>(p); });
  instance->weakSelf = instance->selfRef;
  RegisterInstance(static_cast<DemuxerInterface*>(instance), instance->selfRef);
  instance->workers->clock->SetKeepAlive(instance->selfRef);
  instance->workers->demuxer->SetKeepAlive(instance->selfRef);
  return instance;
}

CFFmpegMediaFile::CFFmpegMediaFile(const char16_t* p, IMediaFileListener* l, bool flag)
    : workers(std::make_unique<WorkerSet>()),
      listener(l),
      path(p != nullptr ? p : u""),
      audioOnlyPicture(flag) {
  workers->clock = std::make_unique<CVideoModel>();
  workers->demuxer = std::make_unique<Demuxer>();
  workers->clock->sink = static_cast<VideoModelInterface*>(this);
  workers->demuxer->listener = static_cast<DemuxerInterface*>(this);
}

void CFFmpegMediaFile::Destroy() {
  Teardown();
  // The last worker body to return frees the instance; usually that is now.
  std::shared_ptr<void> last = std::move(selfRef);
  last.reset();
}

void CFFmpegMediaFile::Teardown() {
  workers->clock->sink = nullptr;
  workers->demuxer->listener = nullptr;
  {
    std::lock_guard g(workers->listenerLock);
    listener = nullptr;
  }
  if (IsOpen()) Close();
  workers->clock->Stop();
}

CFFmpegMediaFile::~CFFmpegMediaFile() {
  // Every body has returned (the keep-alive guarantees it), so what follows
  // frees nothing that a thread still uses.
  UnregisterInstance(static_cast<DemuxerInterface*>(this));
  ClearQueues();
  FinishPendingUnInit();
  workers->clock.reset();
  workers->demuxer->Stop();
  workers->demuxer.reset();
  workers->subtitle.reset();
  workers.reset();
}

bool CFFmpegMediaFile::LockListener() {
  std::recursive_mutex& lock = workers->listenerLock;
  if (!IsWorkerThread()) {
    lock.lock();
    return true;
  }
  // A worker polls so that a stop request can free it from a host that holds
  // the lock (for example a host closing from inside its listener).
  while (!lock.try_lock()) {
    if (CurrentWorkerStopping()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void CFFmpegMediaFile::SendEvent(int event, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
  // A host thread holds no worker's keep-alive: the listener may destroy us.
  const std::shared_ptr<void> keep = weakSelf.lock();
  if (keep == nullptr) return;
  if (!LockListener()) return;
  if (listener != nullptr) listener->OnEvent(this, event, p1, p2, p3, p4);
  workers->listenerLock.unlock();
}

void CFFmpegMediaFile::SetClockInterval(uint32_t ms) { workers->clock->interval = ms; }

}  // namespace zorvex
