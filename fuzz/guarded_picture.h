// SPDX-License-Identifier: LGPL-2.1-or-later
// A picture buffer whose last byte sits against an inaccessible page, so a
// write or read past it faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "subtitles/presentation/blend.h"

namespace zorvex::fuzz {

// An I420 picture of any size laid out tight, V last: I420FramePlanes puts
// V at 5/4 of the luma, which is the end of U only for even sizes.
inline size_t TightI420Size(int w, int h) {
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
}
inline PicturePlanes TightI420Planes(uint8_t* data, int w, int h) {
  const size_t ySize = static_cast<size_t>(w) * h;
  const size_t cSize = static_cast<size_t>(w / 2) * (h / 2);
  PicturePlanes planes;
  planes.y = data;
  planes.u = data + ySize;
  planes.v = data + ySize + cSize;
  planes.yStride = w;
  planes.uStride = w / 2;
  planes.vStride = w / 2;
  return planes;
}

class GuardedPicture {
 public:
  explicit GuardedPicture(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (size + page - 1) / page;
    mapped_ = (pages + 1) * page;
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(m);
    if (mprotect(base_ + pages * page, page, PROT_NONE) != 0) std::abort();
    data_ = base_ + pages * page - size;
  }
  ~GuardedPicture() { munmap(base_, mapped_); }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t mapped_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace zorvex::fuzz
