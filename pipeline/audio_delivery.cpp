// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/audio_delivery.h"

#include <algorithm>

#include "runtime/time.h"

namespace zorvex {

AudioPull PullAudioUnit(PlaybackSession& s, AudioQueue& queue, bool soundOutOfReach,
                        uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate, uint32_t* channels,
                        int* size) {
  *size = 0;
  queue.EndFlush();
  if (s.paused || s.noAudio) return AudioPull::kNone;
  if (buffer == nullptr || bytes == nullptr || sampleRate == nullptr || channels == nullptr) {
    return AudioPull::kNone;
  }
  double pts = 0.0;
  uint64_t takenIn = 0;
  const int n = queue.Fill(buffer, bytes, sampleRate, channels, &pts, &takenIn);
  if (n == 0) {
    // Only sound that is over stops pacing the pictures: one that runs dry
    // for a moment would otherwise hand them to the wall clock, and they
    // would run ahead of it once it comes back.
    const uint32_t now = std::max<uint32_t>(TickCount(), 1);
    uint32_t none = 0;
    s.soundDrySince.compare_exchange_strong(none, now);
    if (soundOutOfReach || s.SoundGoneBy(now)) s.audioFlowing = false;
    return AudioPull::kNone;
  }
  // Free-running, the pictures do not wait for the sound: none of it is
  // behind them.
  if (!s.freeRunning && !s.audioFlowing && s.lastPictureTime > pts) {
    // Lies before the picture on screen: dropped, and audio counts as flowing.
    s.soundDrySince = 0;
    s.audioFlowing = true;
    return AudioPull::kNone;
  }
  // A unit cut before a seek does not move the position after it.
  const bool current = queue.IfCurrent(takenIn, [&] {
    // Free-running, the pictures tell the position, unless there are none.
    if (!s.freeRunning || s.audioOnly) {
      s.position = pts;
      s.positionMs = pts * 1000.0;
    }
    s.soundTime = pts;
    s.soundDrySince = 0;
    s.audioFlowing = true;
  });
  if (!current) return AudioPull::kNone;
  *size = n;
  return s.audioOnly ? AudioPull::kAudioOnlyUnit : AudioPull::kUnit;
}

}  // namespace zorvex
