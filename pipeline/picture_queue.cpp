#include "pipeline/picture_queue.h"

namespace zorvex {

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

void PictureQueue::Clear() {
  std::deque<QueuedPicture> taken;
  {
    std::lock_guard g(lock);
    taken.swap(entries);
    bytes = 0;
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

bool PictureQueue::Idle() const {
  std::lock_guard g(lock);
  return entries.empty() && !inFlight;
}

}  // namespace zorvex
