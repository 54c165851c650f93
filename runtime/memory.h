// Giving freed memory back to the system.
#pragma once

namespace zorvex {

// Asks the allocator to return the free memory it keeps. glibc keeps the
// chunks a thread's arena freed for that arena's later use; after a Close
// (pictures and FFmpeg's frames gone, the threads that freed them ended)
// nothing reuses them, and a new session's threads would take fresh memory
// beside them. Takes a few milliseconds; not for a playback path.
void ReturnFreeMemory();

}  // namespace zorvex
