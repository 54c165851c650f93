#include "pipeline/buffer_pool.h"

#include <new>

namespace zorvex {

uint8_t* BufferPool::Acquire(size_t n) {
  if (n == 0) return nullptr;
  std::lock_guard g(lock);
  try {
    if (!spare.empty()) {
      inUse.splice(inUse.end(), spare, spare.begin());
    } else {
      inUse.emplace_back();
    }
    std::vector<uint8_t>& buf = inUse.back();
    // Buffers grow only: a smaller request keeps the capacity, and pictures
    // of one size never reallocate.
    buf.resize(n);
    buf[0] = 0;
    buf[n - 1] = 0;
    return buf.data();
  } catch (const std::bad_alloc&) {
    if (!inUse.empty() && inUse.back().size() != n) {
      spare.splice(spare.end(), inUse, std::prev(inUse.end()));
    }
    return nullptr;
  }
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

size_t BufferPool::InUseCount() {
  std::lock_guard g(lock);
  return inUse.size();
}

size_t BufferPool::SpareCount() {
  std::lock_guard g(lock);
  return spare.size();
}

}  // namespace zorvex
