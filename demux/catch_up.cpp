// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/catch_up.h"

namespace zorvex {

namespace {

constexpr double kEnter[] = {0.0, 0.30, 0.45, 0.60};  // by level
constexpr double kLeaveMargin = 0.10;
// A presentation time this far before the latest is a new time line (a
// stream that starts again), not a reordered picture.
constexpr double kRestartSeconds = 2.0;

int Index(CatchUp::Level l) { return static_cast<int>(l); }

}  // namespace

bool CatchUp::Update(double lagSeconds, bool keyPacket) {
  lastLag = lagSeconds;
  const Level before = current;
  int level = Index(current);
  // Up as far as the lag says at once: a file far behind must not wait a
  // packet per level.
  while (level < 3 && lagSeconds >= kEnter[level + 1]) ++level;
  // Down one level per packet at most.
  if (level == Index(before) && level > 0 && lagSeconds < kEnter[level] - kLeaveMargin &&
      (level == 1 || keyPacket)) {
    --level;
  }
  current = static_cast<Level>(level);
  return current != before;
}

bool CatchUp::UpdateInDecodeOrder(double heardSeconds, double packetTime, bool keyPacket) {
  // A picture reordered before one already sent says nothing new: taken
  // only at the pictures that move the presentation time on (the key and
  // reference pictures), the lag does not swing over a group of pictures.
  if (front && packetTime <= *front && packetTime >= *front - kRestartSeconds) return false;
  front = packetTime;
  return Update(heardSeconds - packetTime, keyPacket);
}

void CatchUp::ApplyTo(AVCodecContext* codec) const {
  if (codec == nullptr) return;
  switch (current) {
    case Level::kFull:
      codec->skip_frame = AVDISCARD_DEFAULT;
      codec->skip_loop_filter = AVDISCARD_DEFAULT;
      break;
    case Level::kNonRef:
      codec->skip_frame = AVDISCARD_NONREF;
      codec->skip_loop_filter = AVDISCARD_DEFAULT;
      break;
    case Level::kNoLoopFilter:
      codec->skip_frame = AVDISCARD_NONREF;
      codec->skip_loop_filter = AVDISCARD_ALL;
      break;
    case Level::kKeysOnly:
      codec->skip_frame = AVDISCARD_NONKEY;
      codec->skip_loop_filter = AVDISCARD_ALL;
      break;
  }
}

}  // namespace zorvex
