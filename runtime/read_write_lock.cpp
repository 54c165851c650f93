// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/read_write_lock.h"

namespace zorvex {

void ReadWriteLock::AcquireShared() {
  std::unique_lock g(guard);
  // Counted before any wait, so a releasing writer can tell that readers are waiting.
  ++readers;
  if (state == 0) {
    state = 1;
    readerGateOpen = false;
    writerTickets = 0;
    return;
  }
  if (state == 1) return;
  // Held exclusively: wait until a releasing writer admits the readers.
  readerGate.wait(g, [&] { return readerGateOpen && state == 1; });
}

void ReadWriteLock::AcquireExclusive() {
  std::unique_lock g(guard);
  ++writers;
  if (state == 0) {
    state = -1;
    readerGateOpen = false;
    writerTickets = 0;
    return;
  }
  // The ticket is tested because state stays -1 when one writer hands over to the next and cannot
  // show whose turn it is.
  writerGate.wait(g, [&] { return writerTickets > 0; });
  --writerTickets;
  // The releasing side already set state to -1 for us.
}

void ReadWriteLock::Release() {
  std::unique_lock g(guard);
  if (state == 1) {
    --readers;
    // Readers admitted by a writer but not yet awake are already counted, so the lock cannot pass
    // to a writer before they too have released.
    if (readers > 0) return;
    if (writers > 0) {
      state = -1;
      writerTickets = 1;
      writerGate.notify_one();
      return;
    }
    state = 0;
    readerGateOpen = true;
    return;
  }
  if (state == -1) {
    --writers;
    if (writers > 0) {
      writerTickets = 1;
      writerGate.notify_one();
      return;
    }
    if (readers > 0) {
      state = 1;
      readerGateOpen = true;
      readerGate.notify_all();
      return;
    }
    state = 0;
    readerGateOpen = true;
  }
}

}  // namespace zorvex
