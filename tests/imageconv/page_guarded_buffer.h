// SPDX-License-Identifier: LGPL-2.1-or-later
// A test buffer placed against an inaccessible page, so that reading or
// writing one byte past its end (or, with Placement::kAtPageStart, one byte
// before its start) faults at once. Used by the conversion and blend tests.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zorvex::test {

class PageGuardedBuffer {
 public:
  enum class Placement { kAtPageEnd, kAtPageStart };

  explicit PageGuardedBuffer(size_t size, Placement placement = Placement::kAtPageEnd)
      : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (size + page - 1) / page;
    mappedSize_ = (dataPages + 1) * page;
    void* m =
        mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    mapped_ = static_cast<uint8_t*>(m);
    if (placement == Placement::kAtPageEnd) {
      guard_ = mapped_ + dataPages * page;
      data_ = guard_ - size;
    } else {
      guard_ = mapped_;
      data_ = mapped_ + page;
    }
    if (mprotect(guard_, page, PROT_NONE) != 0) std::abort();
  }
  ~PageGuardedBuffer() { munmap(mapped_, mappedSize_); }
  PageGuardedBuffer(const PageGuardedBuffer&) = delete;
  PageGuardedBuffer& operator=(const PageGuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }

  void Fill(uint8_t value) { std::memset(data_, value, size_); }

  // Makes the data pages read-only (a write faults) or writable again.
  void SetReadOnly(bool readOnly) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint8_t* first = guard_ == mapped_ ? mapped_ + page : mapped_;
    const size_t length = mappedSize_ - page;
    if (mprotect(first, length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE) != 0) std::abort();
  }

 private:
  size_t size_;
  size_t mappedSize_ = 0;
  uint8_t* mapped_ = nullptr;
  uint8_t* guard_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace zorvex::test
