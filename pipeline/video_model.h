// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoModel: the clock. Its thread sleeps `interval` ms, then hands its own
// picture buffer to the sink (OnVideoTick). The sink owns what is shown; the
// clock only provides the beat and the buffer.
//
// buffer, bufferSize, width, height: the clock thread's while it runs; the
// instance touches them only before Start and after Stop. sink and interval
// are atomics, written by the host's and the Demuxer's threads. A change of
// interval, a Wake and a Stop end the current sleep at once, so a seek from
// pause or a resume does not wait out a 500 ms beat.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/thread.h"

namespace zorvex {

class VideoModelInterface;

class CVideoModel {
 public:
  CVideoModel() = default;
  virtual ~CVideoModel();
  CVideoModel(const CVideoModel&) = delete;
  CVideoModel& operator=(const CVideoModel&) = delete;

  // Both positive: a new buffer of (w + 1) * (h + 1) * 3 / 2 bytes.
  void SetPictureSize(int w, int h);
  // Refused (-1) while a body of an earlier Start still runs.
  int Start();
  int Stop();
  // Sets the stop flag and ends the sleep without waiting; Stop waits.
  void RequestStop();
  void SetInterval(uint32_t ms);
  // On: a tick that delivered something is followed by the next at once,
  // without the beat's sleep (the free-running mode, whose producer wakes
  // the clock for every picture). Set before Start.
  void SetFreeRunning(bool on) { freeRunning = on; }
  // Ends the current sleep: the next tick comes now.
  void Wake();
  void FreeBuffer();
  void SetKeepAlive(std::weak_ptr<void> token) { keepAlive = std::move(token); }
  // The instance the clock's log lines belong to; set before Start.
  void SetLogOwner(DemuxerInterface* owner) { logOwner = owner; }
  bool IsStopped() const { return stopped; }
  bool BodyActive() const { return thread.BodyActive(); }
  bool WaitBodyEnd(int timeoutMs) const { return thread.WaitBodyEnd(timeoutMs); }
  bool OnClockThread() const { return thread.IsCurrentThread(); }
  uint32_t BufferSize() const { return bufferSize; }
  const uint8_t* Buffer() const { return buffer; }

  std::atomic<VideoModelInterface*> sink{nullptr};
  std::atomic<uint32_t> interval{10};

 private:
  void Body();

  // Sleeps one interval, or less when woken; true unless stopped.
  bool SleepOneBeat();

  BoundedThread thread;
  std::atomic<bool> stopped{true};
  std::mutex wakeMutex;
  std::condition_variable wakeCv;
  bool wakeRequested = false;  // guarded by wakeMutex
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  bool bufferFresh = false;  // zeroed by its allocation, not yet written
  bool freeRunning = false;  // the clock thread's once started; see SetFreeRunning
  int width = 0;
  int height = 0;
  std::weak_ptr<void> keepAlive;
  DemuxerInterface* logOwner = nullptr;
};

}  // namespace zorvex
