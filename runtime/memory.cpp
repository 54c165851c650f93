// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorvex {

namespace {
// Room before the data for the mapping's length, keeping the data aligned.
constexpr size_t kHeader = 64;
}  // namespace

uint8_t* AllocateZeroed(size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (n > SIZE_MAX - kHeader - page) return nullptr;
  const size_t length = (n + kHeader + page - 1) / page * page;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  *static_cast<size_t*>(base) = length;
  return static_cast<uint8_t*>(base) + kHeader;
}

void FreeZeroed(uint8_t* p) {
  if (p == nullptr) return;
  uint8_t* base = p - kHeader;
  munmap(base, *reinterpret_cast<size_t*>(base));
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zorvex
