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

class MediaQueues {
 public:
  explicit MediaQueues(BufferPool& pool) : pictures(pool) {}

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
};

}  // namespace zorvex
