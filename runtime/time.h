// SPDX-License-Identifier: LGPL-2.1-or-later
// Clocks and sleeping.
#pragma once

#include <cstdint>

namespace zorvex {

// Milliseconds of a steady clock, truncated to 32 bits (wraps like a tick count).
uint32_t TickCount();
// Microseconds of the system clock since 1970.
int64_t WallClockMicros();
void SleepMs(uint32_t ms);

}  // namespace zorvex
