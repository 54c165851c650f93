// SPDX-License-Identifier: LGPL-2.1-or-later
// Recycled picture buffers. A returned buffer keeps its capacity and serves a
// later Acquire, so steady playback allocates nothing per picture. Buffers
// are mapped from the system (AllocateZeroed), not taken from malloc: a new
// one is not cleared by hand (its pages come zeroed when first written), and
// freeing one unmaps it, where a free of a 12 MB malloc block would raise
// glibc's mmap threshold and make the next session's big blocks (ours and
// FFmpeg's frames) come from arenas that keep them after a Close. The spares
// are given back only by ReleaseSpares (a Close: the next session may play
// another size, and a closed instance should hold no pictures) and by the
// pool's destruction. Thread-safe; the pool's lock nests inside no queue lock.
//
// What bounds it: a buffer is acquired only when none is spare, so the pool
// holds at most as many buffers as are in use at once. Those are the
// picture queue's (flow control: at most 7 pictures, and no more once they
// hold 48 MiB, or past 24 MiB once they span 66 ms (3 at 4K30), while the
// audio has more than 6 blocks or there is none;
// otherwise as many as the 80 MiB byte limit lets in, plus the one that
// crossed it), the one the clock last handed to
// the host (kept for repeats), the one the Demuxer is writing, and for a
// moment a built-in picture's conversion on the clock thread. The end of
// input adds none: a draining decoder waits for room for every picture, as
// during playback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace zorvex {

class BufferPool {
 public:
  BufferPool() = default;
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // n >= 1. The first and last byte are 0; null when memory runs out.
  uint8_t* Acquire(size_t n);
  // Unknown pointers are ignored; p becomes null when it was returned.
  void Release(uint8_t*& p);
  // Frees every spare buffer; buffers in use stay valid and come back as
  // spares when released. Returns how many were freed.
  size_t ReleaseSpares();
  size_t InUseCount();
  size_t SpareCount();

 private:
  struct Buffer {
    uint8_t* data = nullptr;  // from AllocateZeroed
    size_t capacity = 0;
  };
  static void Free(std::list<Buffer>& buffers);

  std::mutex lock;
  std::list<Buffer> inUse;  // guarded by lock
  std::list<Buffer> spare;  // guarded by lock
};

}  // namespace zorvex
