// SPDX-License-Identifier: LGPL-2.1-or-later
// Giving freed memory back to the system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvex {

// A zeroed buffer of n bytes straight from the system: its pages cost memory
// only once written, wherever the allocator's thresholds have moved (after a
// large free glibc serves the next one from its heap and must clear it), and
// go back whole when freed. For big buffers that are often never written.
// Null when memory runs out; give it back with FreeZeroed only.
uint8_t* AllocateZeroed(size_t n);
void FreeZeroed(uint8_t* p);

// Asks the allocator to return the free memory it keeps. glibc keeps the
// chunks a thread's arena freed for that arena's later use; after a Close
// (pictures and FFmpeg's frames gone, the threads that freed them ended)
// nothing reuses them, and a new session's threads would take fresh memory
// beside them. Takes a few milliseconds; not for a playback path.
void ReturnFreeMemory();

}  // namespace zorvex
