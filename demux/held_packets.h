// Video packets the Demuxer has read but holds back, in file order, while
// it reads on for the sound. Bounded by count, bytes and the time they span,
// so a file whose sound lies far from its pictures (or never comes) holds
// little, and playback goes on in file order as before.
//
// The Demuxer thread's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/packet.h>
}

namespace zorvex {

class HeldPackets {
 public:
  HeldPackets() = default;
  ~HeldPackets() { Clear(); }
  HeldPackets(const HeldPackets&) = delete;
  HeldPackets& operator=(const HeldPackets&) = delete;

  // Takes the packet's data over (`packet` is left empty). False, with
  // `packet` untouched, when no memory is left for the entry.
  bool Push(AVPacket* packet, double time);
  // Moves the oldest into `packet` (which must be empty) and its time into
  // *time; false when none is held.
  bool Pop(AVPacket* packet, double* time);
  void Clear();
  bool Empty() const { return held.empty(); }
  // No more may be held: the oldest goes to the decoder first.
  bool Full() const;
  size_t Count() const { return held.size(); }
  // The time of the packet held last; 0 when none is.
  double NewestTime() const { return held.empty() ? 0.0 : held.back().time; }

 private:
  struct Entry {
    AVPacket* packet;
    double time;
  };
  std::deque<Entry> held;
  uint64_t bytes = 0;
  double latest = 0.0;  // the latest time held; times reorder within a few pictures
};

}  // namespace zorvex
