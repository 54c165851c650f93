// SPDX-License-Identifier: LGPL-2.1-or-later
// Video packets the Demuxer has read but holds back, in file order, while
// it reads on for the sound: the sound runs dry, or lies later in the file
// than the pictures it belongs with (badly muxed files put it up to tens of
// seconds away). Bounded by 4,096 packets, 64 MiB and 60 s of pictures, so
// that a sound 30 s away is reached at 1080p (about 20 MB of pictures); a
// file whose sound lies further (or never comes) reaches a bound, and the
// pictures go on in file order as they were read.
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
  // The same at the front: a packet taken out that is to go first again.
  bool PushFront(AVPacket* packet, double time);
  // Moves the oldest into `packet` (which must be empty) and its time into
  // *time; false when none is held.
  bool Pop(AVPacket* packet, double* time);
  void Clear();
  bool Empty() const { return held.empty(); }
  // No more may be held: the oldest goes to the decoder first.
  bool Full() const;
  size_t Count() const { return held.size(); }
  // The time of the packet held last, and of the one to go first; 0 when
  // none is.
  double NewestTime() const { return held.empty() ? 0.0 : held.back().time; }
  double OldestTime() const { return held.empty() ? 0.0 : held.front().time; }

 private:
  bool Insert(AVPacket* packet, double time, bool front);

  struct Entry {
    AVPacket* packet;
    double time;
  };
  std::deque<Entry> held;
  uint64_t bytes = 0;
  double latest = 0.0;  // the latest time held; times reorder within a few pictures
};

}  // namespace zorvex
