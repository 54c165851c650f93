// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/read_write_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace zorvex {
namespace {

// A waiting writer does not hold back new readers, so overlapping readers can keep it waiting. The
// main thread's shared hold is what keeps the writer out until the Release near the end.
TEST(ReadWriteLock, ReadersShareAndJoinWhileAWriterWaits) {
  ReadWriteLock lock;
  lock.AcquireShared();
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    lock.AcquireExclusive();
    writerIn = true;
    // The same Release ends an exclusive hold here and a shared one in the reader.
    lock.Release();
  });
  // Give the writer time to queue, then a second reader still joins at once.
  ASSERT_FALSE(test::WaitFor([&] { return writerIn.load(); }, 50));
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    lock.AcquireShared();
    readerIn = true;
    lock.Release();
  });
  EXPECT_TRUE(test::WaitFor([&] { return readerIn.load(); }, 2000));
  EXPECT_FALSE(writerIn);
  lock.Release();
  EXPECT_TRUE(test::WaitFor([&] { return writerIn.load(); }, 2000));
  writer.join();
  reader.join();
}

TEST(ReadWriteLock, NoReaderIsEverInsideWithAWriter) {
  ReadWriteLock lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<bool> violated{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // One turn in five writes, staggered by thread number: thread 0 writes at i = 0, thread 1
        // at i = 4.
        if ((t + i) % 5 == 0) {
          lock.AcquireExclusive();
          // Both sides raise their own counter before looking at the other's, so if a reader and a
          // writer overlapped here, at least one of them would notice.
          if (++writersInside != 1 || readersInside != 0) violated = true;
          --writersInside;
        } else {
          lock.AcquireShared();
          ++readersInside;
          if (writersInside != 0) violated = true;
          --readersInside;
        }
        lock.Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(violated);
}

}  // namespace
}  // namespace zorvex
