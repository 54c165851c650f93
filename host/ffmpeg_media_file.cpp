// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/ffmpeg_media_file.h"

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "host/operation.h"
#include "pipeline/video_model.h"
#include "runtime/instance_registry.h"
#include "runtime/thread.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle.h"

namespace zorvex {

static_assert(int{kPipelinePicture} == int{kEventPicture} &&
              int{kPipelineEndOfStream} == int{kEventEndOfStream} &&
              int{kPipelineOpenFailed} == int{kEventOpenFailed} &&
              int{kPipelineStarted} == int{kEventPlaybackStarted} &&
              int{kPipelineLog} == int{kEventLog});
static_assert(sizeof(DeliveredPicture) == sizeof(PictureInfo));

thread_local OperationFrame* currentFrame = nullptr;

OperationFrame* FrameOf(const CFFmpegMediaFile* owner) {
  for (OperationFrame* f = currentFrame; f != nullptr; f = f->outer) {
    if (f->owner == owner) return f;
  }
  return nullptr;
}

OperationFrame* OutermostFrame() {
  OperationFrame* f = currentFrame;
  while (f != nullptr && f->outer != nullptr) f = f->outer;
  return f;
}

CFFmpegMediaFile::Operation::Operation(CFFmpegMediaFile& f) : file(f), keep(f.weakSelf.lock()) {
  if (FrameOf(&f) != nullptr) {
    held = true;  // already inside one of ours on this thread
    logOwner.emplace(static_cast<DemuxerInterface*>(&f));
    return;
  }
  if (IsWorkerThread()) {
    // A listener on a worker thread: the Close that would wait for this very
    // body must not wait for us in turn.
    while (!f.opLock.try_lock()) {
      if (f.closing || CurrentWorkerStopping()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    f.opLock.lock();
  }
  frame.owner = &f;
  frame.outer = currentFrame;
  currentFrame = &frame;
  held = owns = true;
  logOwner.emplace(static_cast<DemuxerInterface*>(&f));
}

void CFFmpegMediaFile::Operation::Release(std::chrono::steady_clock::time_point deliverBy) {
  // Lines raised from here on (in the listeners below) are not this one's.
  logOwner.reset();
  if (!owns) return;
  owns = false;
  currentFrame = frame.outer;
  std::vector<DeferredEvent> events = std::move(frame.events);
  file.opLock.unlock();
  // From inside a listener call (of this instance or another), waiting for
  // a gate another thread holds could close a circle of listeners: what
  // cannot go in at once is left to the gate's holder.
  if (ListenerGate::InsideAnyGate()) deliverBy = std::chrono::steady_clock::now();
  for (DeferredEvent& e : events) {
    const char16_t* text = e.event == kEventLog ? e.text.c_str() : nullptr;
    if (deliverBy == std::chrono::steady_clock::time_point::max()) {
      e.target->gate.Send(e.event, e.p1, e.p2, reinterpret_cast<intptr_t>(text), e.p4);
    } else {
      e.target->gate.SendBy(deliverBy, e.event, e.p1, e.p2, text, e.p4);
    }
    // Dropping the last hold may destroy the target, here and not later.
    e.keep.reset();
  }
}

CFFmpegMediaFile* CFFmpegMediaFile::Create(const char16_t* path, IMediaFileListener* listener,
                                           bool audioOnlyPicture) {
  auto* instance = new CFFmpegMediaFile(path, listener, audioOnlyPicture);
  instance->selfRef =
      std::shared_ptr<void>(instance, [](void* p) { delete static_cast<CFFmpegMediaFile*>(p); });
  instance->weakSelf = instance->selfRef;
  RegisterInstance(static_cast<DemuxerInterface*>(instance), instance->selfRef);
  instance->workers->clock->SetKeepAlive(instance->selfRef);
  instance->workers->demuxer->SetKeepAlive(instance->selfRef);
  instance->workers->clock->SetLogOwner(static_cast<DemuxerInterface*>(instance));
  instance->workers->demuxer->SetLogOwner(static_cast<DemuxerInterface*>(instance));
  return instance;
}

CFFmpegMediaFile::CFFmpegMediaFile(const char16_t* p, IMediaFileListener* l, bool flag)
    : workers(std::make_unique<WorkerSet>()),
      listener(l),
      path(p != nullptr ? p : u""),
      audioOnlyPicture(flag),
      session(std::make_shared<PlaybackSession>()) {
  workers->clock = std::make_unique<CVideoModel>();
  workers->demuxer = std::make_unique<Demuxer>();
  workers->clock->sink = static_cast<VideoModelInterface*>(this);
  workers->demuxer->listener = static_cast<DemuxerInterface*>(this);
  gate.SetTarget(this);
}

void CFFmpegMediaFile::Destroy() {
  Teardown();
  // The last worker body to return frees the instance; usually that is now.
  std::shared_ptr<void> last = std::move(selfRef);
  last.reset();
}

void CFFmpegMediaFile::Teardown() {
  openAbandoned = true;  // an Open in progress on another thread gives up
  workers->clock->sink = nullptr;
  workers->demuxer->listener = nullptr;
  // Waits for a listener call in progress on another thread: none follows.
  gate.SetTarget(nullptr);
  {
    Operation op(*this);
    if (op && opened) DoClose();
  }
  workers->clock->Stop();
}

CFFmpegMediaFile::~CFFmpegMediaFile() {
  // Every body has returned (the keep-alive guarantees it), so what follows
  // frees nothing that a thread still uses.
  UnregisterInstance(static_cast<DemuxerInterface*>(this));
  queues.Clear(false);
  FinishDeferredRelease();
  workers->clock.reset();
  workers->demuxer->Stop();
  workers->demuxer.reset();
  workers->subtitle.reset();
  workers.reset();
}

std::shared_ptr<PlaybackSession> CFFmpegMediaFile::Session() {
  std::lock_guard g(sessionLock);
  return session;
}

void CFFmpegMediaFile::SendEvent(int event, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
  // A host thread holds no worker's keep-alive: the listener may destroy us.
  std::shared_ptr<void> keep = weakSelf.lock();
  if (keep == nullptr) return;
  // Inside an operation, of this instance or another, no listener is called:
  // the event waits until the outermost one has released its lock.
  if (OperationFrame* frame = OutermostFrame()) {
    DeferredEvent e{this, std::move(keep), event, p1, p2, p4, {}};
    if (event == kEventLog && p3 != 0) e.text = reinterpret_cast<const char16_t*>(p3);
    frame->events.push_back(std::move(e));
    return;
  }
  // One of our own workers, after the Close that stopped it returned.
  if (IsWorkerThread() && CurrentLogOwner() == static_cast<DemuxerInterface*>(this) &&
      Session()->closed) {
    return;
  }
  if (ListenerGate::InsideAnyGate()) {
    // Inside a listener call (ReadAudio from one, say): never wait for this
    // gate while holding another; what cannot go in now goes out with its
    // holder.
    gate.SendBy(std::chrono::steady_clock::now(), event, p1, p2,
                reinterpret_cast<const char16_t*>(p3), p4);
    return;
  }
  gate.Send(event, p1, p2, p3, p4);
}

int CFFmpegMediaFile::OnEvent(int event, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
  if (listener == nullptr) return 0;
  if (event == kEventPicture) {
    const auto* d = reinterpret_cast<const DeliveredPicture*>(p1);
    PictureInfo info{d->colorFormat, d->data, d->size, d->width, d->height};
    PictureDetails details{};
    intptr_t second = 0;
    if (pictureDetails && p2 != 0) {
      FillPictureDetails(*reinterpret_cast<const PictureStamp*>(p2), &details);
      second = reinterpret_cast<intptr_t>(&details);
    }
    return listener->OnEvent(this, event, reinterpret_cast<intptr_t>(&info), second, p3, p4);
  }
  return listener->OnEvent(this, event, p1, p2, p3, p4);
}

}  // namespace zorvex
