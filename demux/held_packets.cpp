// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/held_packets.h"

#include <algorithm>
#include <new>

namespace zorvex {

namespace {
constexpr size_t kMaxPackets = 4096;
constexpr uint64_t kMaxBytes = 64ull << 20;
constexpr double kMaxSpanSeconds = 60.0;
}  // namespace

bool HeldPackets::Push(AVPacket* packet, double time) { return Insert(packet, time, false); }

bool HeldPackets::PushFront(AVPacket* packet, double time) { return Insert(packet, time, true); }

// The entry is queued before the packet's data moves into it, so a failure of either allocation
// leaves `packet` as it was and only the empty copy has to be freed.
bool HeldPackets::Insert(AVPacket* packet, double time, bool front) {
  AVPacket* copy = av_packet_alloc();
  if (copy == nullptr) return false;
  try {
    if (front) {
      held.push_front({copy, time});
    } else {
      held.push_back({copy, time});
    }
  } catch (const std::bad_alloc&) {
    av_packet_free(&copy);
    return false;
  }
  av_packet_move_ref(copy, packet);
  bytes += static_cast<uint64_t>(std::max(copy->size, 0));
  // A lone entry restarts the maximum, so the times of packets already popped do not stretch the
  // span of a refilled queue.
  latest = held.size() == 1 ? time : std::max(latest, time);
  return true;
}

bool HeldPackets::Pop(AVPacket* packet, double* time) {
  if (held.empty()) return false;
  Entry e = held.front();
  held.pop_front();
  // Read before the move below empties e.packet, and clamped as in Insert, so that bytes returns
  // to 0 with the last entry.
  bytes -= static_cast<uint64_t>(std::max(e.packet->size, 0));
  av_packet_move_ref(packet, e.packet);
  av_packet_free(&e.packet);
  *time = e.time;
  return true;
}

void HeldPackets::Clear() {
  for (Entry& e : held) av_packet_free(&e.packet);
  held.clear();
  bytes = 0;
  latest = 0.0;
}

bool HeldPackets::Full() const {
  // front() needs an entry. With the front at 10.0 and latest at 70.0 the span is 60 and the queue
  // is full.
  if (held.empty()) return false;
  // A time stamp that jumps (a broken file) reads as a long span: the
  // holding stops rather than grow on it.
  return held.size() >= kMaxPackets || bytes >= kMaxBytes ||
         latest - held.front().time >= kMaxSpanSeconds;
}

}  // namespace zorvex
