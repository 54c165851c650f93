// SPDX-License-Identifier: LGPL-2.1-or-later
// Many readers or one writer. Readers join a shared hold even while writers
// wait; a writer leaving hands over to the next writer before any reader; the
// last reader leaving hands over to one waiting writer. Every hand-over sets
// the new state before the guard is released, so nobody can slip in between.
// Waits have no time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorvex {

class ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void AcquireShared();
  void AcquireExclusive();
  // Leaves whichever mode the caller holds.
  void Release();

 private:
  int32_t readers = 0;  // readers holding or waiting; guarded by guard
  int32_t writers = 0;  // writers holding or waiting; guarded by guard
  int32_t state = 0;    // 0 free, 1 shared, -1 exclusive; guarded by guard
  // Gates: readerGate admits all waiting readers at once; writerGate admits
  // one writer per opening (writerTickets counts the openings not yet used).
  bool readerGateOpen = true;
  int32_t writerTickets = 0;
  std::mutex guard;
  std::condition_variable readerGate;
  std::condition_variable writerGate;
};

class SharedHold {
 public:
  explicit SharedHold(ReadWriteLock& l) : lock_(l) { lock_.AcquireShared(); }
  ~SharedHold() { lock_.Release(); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  ReadWriteLock& lock_;
};

class ExclusiveHold {
 public:
  explicit ExclusiveHold(ReadWriteLock& l) : lock_(l) { lock_.AcquireExclusive(); }
  ~ExclusiveHold() { lock_.Release(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  ReadWriteLock& lock_;
};

}  // namespace zorvex
