// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/buffer_pool.h"

#include <new>
#include <stdexcept>

namespace zorvex {

uint8_t* BufferPool::Acquire(size_t n) {
  if (n == 0) return nullptr;
  std::lock_guard g(lock);
  // Take the entry first (a spare one, or a new empty one); only then grow
  // it, so a failure at either step leaves every list as it was.
  std::list<std::vector<uint8_t>> entry;
  try {
    if (!spare.empty()) {
      entry.splice(entry.end(), spare, spare.begin());
    } else {
      entry.emplace_back();
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::vector<uint8_t>& buf = entry.back();
  try {
    // Buffers grow only: a smaller request keeps the capacity, and pictures
    // of one size never reallocate.
    buf.resize(n);
  } catch (const std::exception&) {  // bad_alloc, or length_error past max_size
    spare.splice(spare.begin(), entry);
    return nullptr;
  }
  buf[0] = 0;
  buf[n - 1] = 0;
  uint8_t* data = buf.data();
  inUse.splice(inUse.end(), entry);
  return data;
}

void BufferPool::Release(uint8_t*& p) {
  if (p == nullptr) return;
  std::lock_guard g(lock);
  for (auto it = inUse.begin(); it != inUse.end(); ++it) {
    if (it->data() == p) {
      spare.splice(spare.end(), inUse, it);
      p = nullptr;
      return;
    }
  }
}

size_t BufferPool::ReleaseSpares() {
  std::list<std::vector<uint8_t>> freed;
  {
    std::lock_guard g(lock);
    freed.swap(spare);
  }
  // Freed outside the lock: unmapping megabytes takes a while.
  return freed.size();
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
