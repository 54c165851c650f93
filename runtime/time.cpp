// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/time.h"

#include <chrono>
#include <thread>

namespace zorvex {

// Reads the steady clock for ticks and the system clock for dates, and sleeps the calling thread;
// ticks wrap about every 49.7 days, so compare them by unsigned subtraction.
uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

int64_t WallClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace zorvex
