// SPDX-License-Identifier: LGPL-2.1-or-later
// How much of the video the decoder leaves out while the pictures it is fed
// lag the sound being heard. A picture that late would be dropped anyway;
// not decoding it is what lets the video catch up, and the Demuxer's time
// goes to the sound instead.
//
// Levels, entered by lag: from 300 ms non-reference pictures are skipped,
// from 450 ms the loop filter too, from 600 ms everything but key pictures.
// The way back is one level at a time, each 100 ms under its entry; from
// the top two only at a key packet, since the pictures after it are decoded
// from references the skipping left incomplete.
//
// The lag is taken from presentation times: packets come in decode order,
// where a B-picture's time lies frames before the reference sent ahead of
// it, and a lag taken packet by packet would swing by that much and enter
// and leave a level on every group of pictures. It is measured at the
// packets that move the presentation time on.
//
// The Demuxer thread's own; it sets the codec's fields before each send.
#pragma once

#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zorvex {

class CatchUp {
 public:
  enum class Level { kFull, kNonRef, kNoLoopFilter, kKeysOnly };

  // lagSeconds: the sound heard less the packet's time; keyPacket: the
  // packet about to be sent starts a key picture. True when the level changed.
  bool Update(double lagSeconds, bool keyPacket);
  // The same for a packet in decode order: heardSeconds, the sound being
  // heard; packetTime, the packet's presentation time. Only a packet later
  // than every one before it (or one that starts a new time line, 2 s
  // back) is measured; the others keep the level.
  bool UpdateInDecodeOrder(double heardSeconds, double packetTime, bool keyPacket);
  Level level() const { return current; }
  // The lag the last update took.
  double Lag() const { return lastLag; }
  // Back to decoding everything (a seek, a new file).
  void Reset() {
    current = Level::kFull;
    front.reset();
  }
  // Sets the decoder's skip fields for the current level.
  void ApplyTo(AVCodecContext* codec) const;

 private:
  Level current = Level::kFull;
  std::optional<double> front;  // the latest presentation time sent
  double lastLag = 0.0;
};

}  // namespace zorvex
