// Recycled picture buffers. A returned buffer keeps its capacity and serves a
// later Acquire; nothing is given back before the pool is destroyed, so
// steady playback allocates nothing per picture. Thread-safe; the pool's lock
// nests inside no queue lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace zorvex {

class BufferPool {
 public:
  // n >= 1. The first and last byte are 0; null when memory runs out.
  uint8_t* Acquire(size_t n);
  // Unknown pointers are ignored; p becomes null when it was returned.
  void Release(uint8_t*& p);
  size_t InUseCount();
  size_t SpareCount();

 private:
  std::mutex lock;
  std::list<std::vector<uint8_t>> inUse;  // guarded by lock
  std::list<std::vector<uint8_t>> spare;  // guarded by lock
};

}  // namespace zorvex
