// SPDX-License-Identifier: LGPL-2.1-or-later
// The three queues between the workers and the host, and the questions the
// Demuxer asks of them together: may it add more (flow control), and has
// the host taken everything (drained).
//
// Lock order: each queue's lock is taken alone; the pool's lock nests inside
// none of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/audio_queue.h"
#include "pipeline/buffer_pool.h"
#include "pipeline/overlay_queue.h"
#include "pipeline/picture_queue.h"

namespace zorvex {

// How far pictures may queue ahead of the clock (beside the count bound
// that keeps at least seven of small pictures).
struct PictureBounds {
  // Whatever the pictures: 4 at 4K, 15 at 1080p (where the count decides).
  uint64_t bytes = 48 << 20;
  // Past this many bytes queued (two 4K pictures), the queue is also full
  // once it spans `seconds` from the front picture to the last: 3 pictures
  // at 4K30 (each 12.4 MB, and more would buy smoothness nobody sees), 5 at
  // 4K60 as the byte bound gives.
  uint64_t timedBytes = 24 << 20;
  double seconds = 0.066;
};

class MediaQueues {
 public:
  explicit MediaQueues(BufferPool& pool, PictureBounds bounds = {})
      : pictures(pool), pictureBounds(bounds) {}

  // What flow control knows of the session.
  struct Flow {
    bool audioOnly = false;
    bool noAudio = false;
    // The clock paces the pictures by their own time (the sound has
    // stopped under them): no sound waits for them to be read past.
    bool picturesAlone = false;
    // No clock (CreateInstanceParams::freeRunning): nothing plays the sound
    // away but the host's pulls, so it is bounded by time beside pictures too.
    bool freeRunning = false;
  };
  // False makes the Demuxer wait and ask again; audioPacket: asked for an
  // audio packet rather than a picture's; t: that packet's time.
  bool CanAcceptData(const Flow& flow, bool audioPacket, double t) const;
  // Room for another drawn subtitle from the subtitle-file worker.
  bool CanAcceptOverlay() const;
  // Nothing left for the host: no audio, and (unless the pictures are only
  // a file's still picture) no picture queued or on its way. Drops the
  // overlays left, which nothing will show.
  bool IsDrained(bool ignorePictures);
  // Empties all three; an audio-only file keeps its still picture.
  void Clear(bool keepPictures);

  PictureQueue pictures;
  AudioQueue audio;
  OverlayQueue overlays;

 private:
  const PictureBounds pictureBounds;
};

}  // namespace zorvex
