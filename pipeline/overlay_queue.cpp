// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/overlay_queue.h"

#include "subtitles/presentation/overlay.h"

namespace zorvex {

// Frees overlays outside the lock when the whole list is cleared, but under it when the front one
// is dropped.
void OverlayQueue::Release(SubtitleOverlay* overlay) { ReleaseOverlay(overlay); }

void OverlayQueue::DropFront(std::deque<SubtitleOverlay*>& held) {
  // With already holds the lock here; it is not recursive, so locking again would deadlock.
  if (held.empty()) return;
  ReleaseOverlay(held.front());
  held.pop_front();
}

void OverlayQueue::Clear() {
  std::deque<SubtitleOverlay*> taken;
  {
    std::lock_guard g(lock);
    taken.swap(entries);
  }
  for (SubtitleOverlay* o : taken) ReleaseOverlay(o);
}

size_t OverlayQueue::Count() const {
  std::lock_guard g(lock);
  return entries.size();
}

}  // namespace zorvex
