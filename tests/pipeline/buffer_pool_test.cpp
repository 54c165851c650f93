// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zorvex {
namespace {

TEST(BufferPool, ReturnedBufferIsHandedOutAgainResized) {
  BufferPool pool;
  uint8_t* a = pool.Acquire(1000);
  ASSERT_NE(a, nullptr);
  a[500] = 7;
  uint8_t* keep = a;
  pool.Release(a);
  EXPECT_EQ(a, nullptr);
  uint8_t* b = pool.Acquire(800);
  EXPECT_EQ(b, keep) << "the spare buffer is reused without reallocating";
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[799], 0);
  EXPECT_EQ(b[500], 7) << "bytes kept keep their values";
  EXPECT_EQ(pool.InUseCount(), 1u);
  EXPECT_EQ(pool.SpareCount(), 0u);
  uint8_t stranger[4];
  uint8_t* p = stranger;
  pool.Release(p);
  EXPECT_EQ(p, stranger) << "a pointer the pool did not hand out changes nothing";
  EXPECT_EQ(pool.Acquire(0), nullptr);
  pool.Release(b);
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

TEST(BufferPool, FailedAcquireChangesNothing) {
  BufferPool pool;
  uint8_t* held = pool.Acquire(64);
  uint8_t* spareOne = pool.Acquire(64);
  pool.Release(spareOne);
  // Larger than any buffer can be: fails without asking the allocator.
  uint8_t* huge = nullptr;
  try {
    huge = pool.Acquire(SIZE_MAX);
  } catch (...) {
    FAIL() << "Acquire must report failure as null";
  }
  EXPECT_EQ(huge, nullptr);
  EXPECT_EQ(pool.InUseCount(), 1u) << "the buffer in use stays in use";
  EXPECT_EQ(pool.SpareCount(), 1u) << "the spare buffer is still there";
  uint8_t* again = pool.Acquire(64);
  EXPECT_NE(again, held) << "a buffer in use is never handed out twice";
  pool.Release(again);
  pool.Release(held);
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

TEST(BufferPool, ReleaseSparesFreesOnlyWhatIsNotInUse) {
  BufferPool pool;
  uint8_t* used = pool.Acquire(4096);
  uint8_t* returned = pool.Acquire(4096);
  ASSERT_NE(used, nullptr);
  ASSERT_NE(returned, nullptr);
  pool.Release(returned);
  EXPECT_EQ(pool.ReleaseSpares(), 1u);
  EXPECT_EQ(pool.SpareCount(), 0u);
  EXPECT_EQ(pool.InUseCount(), 1u);
  // Still the caller's (ASan sees a write to freed memory otherwise).
  used[4095] = 9;
  uint8_t* keep = used;
  pool.Release(used);
  EXPECT_EQ(used, nullptr) << "a buffer acquired before is still known";
  EXPECT_EQ(pool.SpareCount(), 1u);
  EXPECT_EQ(pool.Acquire(4096), keep) << "and serves the next Acquire";
  EXPECT_EQ(pool.ReleaseSpares(), 0u);
  uint8_t* last = keep;
  pool.Release(last);
}

}  // namespace
}  // namespace zorvex

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>

namespace zorvex {
namespace {

// The pool's buffers are not malloc's. glibc raises its mmap threshold to
// the size of any mapped block freed: a pool that freed 4K pictures through
// malloc made the next session's big blocks (its own and FFmpeg's frames)
// come from arenas, which keep them after a Close (the peak after a reopen
// grew 12 % at 4K). Neither malloc's mapped blocks nor its arenas grow by a
// picture the pool hands out and frees.
TEST(BufferPool, BigBuffersBypassMalloc) {
  constexpr size_t kPicture = 12441600;  // one 4K I420 picture
  const struct mallinfo2 before = mallinfo2();
  BufferPool pool;
  uint8_t* picture = pool.Acquire(kPicture);
  ASSERT_NE(picture, nullptr);
  picture[kPicture / 2] = 1;
  const struct mallinfo2 held = mallinfo2();
  EXPECT_LT(held.hblkhd + held.arena, before.hblkhd + before.arena + (1u << 20));
  pool.Release(picture);
  EXPECT_EQ(pool.ReleaseSpares(), 1u);
}

}  // namespace
}  // namespace zorvex
#endif
