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
// The Demuxer thread's own; it sets the codec's fields before each send.
#pragma once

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
  Level level() const { return current; }
  // Back to decoding everything (a seek, a new file).
  void Reset() { current = Level::kFull; }
  // Sets the decoder's skip fields for the current level.
  void ApplyTo(AVCodecContext* codec) const;

 private:
  Level current = Level::kFull;
};

}  // namespace zorvex
