// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/buffer_pool.h"

#include <new>

#include "runtime/memory.h"

namespace zorvex {

BufferPool::~BufferPool() {
  Free(inUse);
  Free(spare);
}

void BufferPool::Free(std::list<Buffer>& buffers) {
  for (Buffer& b : buffers) FreeZeroed(b.data);
  buffers.clear();
}

uint8_t* BufferPool::Acquire(size_t n) {
  if (n == 0) return nullptr;
  std::lock_guard g(lock);
  // Take the entry first (a spare one, or a new empty one); only then grow
  // it, so a failure at either step leaves every list as it was.
  std::list<Buffer> entry;
  try {
    if (!spare.empty()) {
      entry.splice(entry.end(), spare, spare.begin());
    } else {
      entry.emplace_back();
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  Buffer& buf = entry.back();
  // Buffers grow only: a smaller request keeps the capacity, and pictures
  // of one size never reallocate.
  if (buf.capacity < n) {
    uint8_t* grown = AllocateZeroed(n);
    if (grown == nullptr) {
      spare.splice(spare.begin(), entry);
      return nullptr;
    }
    FreeZeroed(buf.data);
    buf.data = grown;
    buf.capacity = n;
  }
  buf.data[0] = 0;
  buf.data[n - 1] = 0;
  uint8_t* data = buf.data;
  inUse.splice(inUse.end(), entry);
  return data;
}

void BufferPool::Release(uint8_t*& p) {
  if (p == nullptr) return;
  std::lock_guard g(lock);
  for (auto it = inUse.begin(); it != inUse.end(); ++it) {
    if (it->data == p) {
      spare.splice(spare.end(), inUse, it);
      p = nullptr;
      return;
    }
  }
}

size_t BufferPool::ReleaseSpares() {
  std::list<Buffer> freed;
  {
    std::lock_guard g(lock);
    freed.swap(spare);
  }
  // Unmapped outside the lock: unmapping megabytes takes a while.
  const size_t n = freed.size();
  Free(freed);
  return n;
}

size_t BufferPool::InUseCount() {
  std::lock_guard g(lock);
  return inUse.size();
}

size_t BufferPool::SpareCount() {
  std::lock_guard g(lock);
  return spare.size();
}

}  // namespace zorvex
