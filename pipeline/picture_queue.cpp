// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/picture_queue.h"

#include <vector>

namespace zorvex {

// Hands out pictures in queue order and keeps the byte total in step with the list. Take passes
// the pool buffer on to its caller, while drops and Clear give buffers back once the lock is
// released. Delivered must follow a successful Take, or Idle stays false.
bool PictureQueue::Take(QueuedPicture* out, uint64_t* takenIn) {
  std::lock_guard g(lock);
  if (entries.empty()) return false;
  *out = entries.front();
  entries.pop_front();
  bytes -= out->size;
  inFlight = true;
  *takenIn = generation;
  return true;
}

void PictureQueue::Delivered() {
  std::lock_guard g(lock);
  inFlight = false;
}

bool PictureQueue::Front(QueuedPicture* out) const {
  std::lock_guard g(lock);
  if (entries.empty()) return false;
  *out = entries.front();
  return true;
}

uint32_t PictureQueue::DropWhileNextDue(double limit) {
  std::vector<uint8_t*> dropped;
  {
    std::lock_guard g(lock);
    // With times 1.0, 1.1 and 1.2 and a limit of 1.15, only 1.0 goes; the last entry stays even
    // when overdue.
    while (entries.size() >= 2 && entries[1].pts <= limit) {
      dropped.push_back(entries.front().data);
      bytes -= entries.front().size;
      entries.pop_front();
    }
  }
  for (uint8_t* p : dropped) pool.Release(p);
  return static_cast<uint32_t>(dropped.size());
}

bool PictureQueue::DropFrontIfFollowed() {
  uint8_t* dropped = nullptr;
  {
    std::lock_guard g(lock);
    if (entries.size() < 2) return false;
    dropped = entries.front().data;
    bytes -= entries.front().size;
    entries.pop_front();
  }
  pool.Release(dropped);
  return true;
}

void PictureQueue::Clear() {
  std::deque<QueuedPicture> taken;
  {
    std::lock_guard g(lock);
    taken.swap(entries);
    bytes = 0;
    hasNewest = false;
    // A picture taken before the clear carries the older number, which marks it as outdated.
    ++generation;
  }
  for (QueuedPicture& p : taken) pool.Release(p.data);
}

size_t PictureQueue::Count() const {
  std::lock_guard g(lock);
  return entries.size();
}

uint64_t PictureQueue::Bytes() const {
  std::lock_guard g(lock);
  return bytes;
}

double PictureQueue::Span() const {
  std::lock_guard g(lock);
  return entries.size() < 2 ? 0.0 : entries.back().pts - entries.front().pts;
}

bool PictureQueue::NewestTime(double* t) const {
  std::lock_guard g(lock);
  if (hasNewest) *t = newest;
  return hasNewest;
}

bool PictureQueue::Idle() const {
  std::lock_guard g(lock);
  // An empty list is not enough: the last picture taken may still be on its way out.
  return entries.empty() && !inFlight;
}

}  // namespace zorvex
