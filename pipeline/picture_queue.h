// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoded pictures waiting for the clock. One lock guards the list, its byte
// count and the in-flight mark; it is held only for the list operation.
// Buffers come from the instance's BufferPool and go back to it.
//
// Each emptying (a seek, a Close) starts a new generation. A picture taken
// in one generation may change the playback times only while that generation
// lasts (IfCurrent), so a picture delivered across a seek cannot bring back
// the time from before it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "pipeline/buffer_pool.h"

namespace zorvex {

struct QueuedPicture {
  uint8_t* data = nullptr;  // from the pool
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = 0;
  double pts = 0.0;
  int64_t index = -1;  // 0-based among the session's pictures, for the host's details
};

class PictureQueue {
 public:
  explicit PictureQueue(BufferPool& pool) : pool(pool) {}
  ~PictureQueue() { Clear(); }

  // Appends unless drop() says otherwise, asked under the lock so that it is
  // ordered against Clear. A dropped picture's buffer goes back to the pool.
  template <class Drop>
  bool Push(QueuedPicture picture, Drop drop) {
    {
      std::lock_guard g(lock);
      if (!drop()) {
        entries.push_back(picture);
        bytes += picture.size;
        newest = hasNewest && newest > picture.pts ? newest : picture.pts;
        hasNewest = true;
        return true;
      }
    }
    pool.Release(picture.data);
    return false;
  }

  // Takes the front picture and marks it in flight until Delivered.
  bool Take(QueuedPicture* out, uint64_t* takenIn);
  void Delivered();
  // The front picture without taking it.
  bool Front(QueuedPicture* out) const;
  // Drops front pictures while the one after each is stamped at or before
  // limit: of the pictures already due, only the latest stays. Returns how
  // many were dropped.
  uint32_t DropWhileNextDue(double limit);
  // Drops the front picture when another follows it; true when it did.
  bool DropFrontIfFollowed();

  template <class F>
  bool IfCurrent(uint64_t takenIn, F apply) {
    std::lock_guard g(lock);
    if (takenIn != generation) return false;
    apply();
    return true;
  }

  void Clear();
  size_t Count() const;
  uint64_t Bytes() const;
  // From the front picture's time to the last one's.
  double Span() const;
  // The latest time of a picture queued since the last emptying; false when
  // none was.
  bool NewestTime(double* t) const;
  // Empty, and no picture is on its way to the host.
  bool Idle() const;

 private:
  BufferPool& pool;
  mutable std::mutex lock;
  std::deque<QueuedPicture> entries;  // guarded by lock
  uint64_t bytes = 0;                 // guarded by lock
  bool inFlight = false;              // guarded by lock
  uint64_t generation = 0;            // guarded by lock
  double newest = 0.0;                // guarded by lock
  bool hasNewest = false;             // guarded by lock
};

}  // namespace zorvex
