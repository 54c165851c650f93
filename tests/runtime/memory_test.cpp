// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zorvex {
namespace {

TEST(ZeroedBuffer, ZeroedAndWritableAtEverySizeAndRefusesTheImpossible) {
  // The sizes straddle 4096 by one byte on each side and end with a large block of 12,441,600
  // bytes.
  for (size_t n : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{3840 * 2160 * 3 / 2}}) {
    SCOPED_TRACE(n);
    uint8_t* p = AllocateZeroed(n);
    ASSERT_NE(p, nullptr);
    size_t nonzero = 0;
    for (size_t i = 0; i < n; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    p[0] = 1;
    p[n - 1] = 2;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << "aligned for vector stores";
    FreeZeroed(p);
  }
  // Sizes this close to the maximum would wrap round to a small number if anything were added to
  // them; the answer must be null.
  EXPECT_EQ(AllocateZeroed(SIZE_MAX), nullptr);
  EXPECT_EQ(AllocateZeroed(SIZE_MAX - 100), nullptr);
  FreeZeroed(nullptr);
}

}  // namespace
}  // namespace zorvex
