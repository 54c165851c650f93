// SPDX-License-Identifier: LGPL-2.1-or-later
// Drawn subtitles waiting to be blended, in time order. The queue owns the
// overlays it holds and releases what it drops. One lock guards the list;
// blending happens under it, so an overlay is never released while in use.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

namespace zorvex {

struct SubtitleOverlay;

class OverlayQueue {
 public:
  ~OverlayQueue() { Clear(); }

  // Takes ownership; appends unless drop() says otherwise (asked under the
  // lock), else releases the overlay.
  template <class Drop>
  void Push(SubtitleOverlay* overlay, Drop drop) {
    if (overlay == nullptr) return;
    {
      std::lock_guard g(lock);
      if (!drop()) {
        entries.push_back(overlay);
        return;
      }
    }
    Release(overlay);
  }

  // Runs use(entries) under the lock; use may drop the front with DropFront.
  template <class F>
  void With(F use) {
    std::lock_guard g(lock);
    use(entries);
  }
  // Only inside With.
  void DropFront(std::deque<SubtitleOverlay*>& held);

  void Clear();
  size_t Count() const;

 private:
  static void Release(SubtitleOverlay* overlay);

  mutable std::mutex lock;
  std::deque<SubtitleOverlay*> entries;  // guarded by lock
};

}  // namespace zorvex
