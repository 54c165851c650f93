// SPDX-License-Identifier: LGPL-2.1-or-later
// Picture delivery at each clock tick: which picture goes to the host now,
// on what canvas, with which overlay, and the built-in pictures. Runs on the
// clock thread; reads the session and the queues, calls the host through the
// listener gate.
#pragma once

#include <atomic>
#include <cstdint>

#include "pipeline/buffer_pool.h"
#include "pipeline/listener_gate.h"
#include "pipeline/playback_session.h"
#include "pipeline/queues.h"

namespace zorvex {

// Host colour-format code of an FFmpeg pixel format.
int ToColorFormat(int pixelFormat);
// Output height of the letterbox canvas for a w x h picture.
int OutputHeight(int w, int h);

class PictureDelivery {
 public:
  // startNotified: the instance's once-per-instance start notice.
  PictureDelivery(MediaQueues& queues, ListenerGate& gate, BufferPool& pool,
                  std::atomic<bool>& startNotified, bool audioOnlyPicture)
      : queues(queues),
        gate(gate),
        pool(pool),
        startNotified(startNotified),
        audioOnlyPicture(audioOnlyPicture) {}
  ~PictureDelivery() { pool.Release(held); }
  PictureDelivery(const PictureDelivery&) = delete;
  PictureDelivery& operator=(const PictureDelivery&) = delete;

  // One tick with the clock's buffer, which may be replaced (grown). Returns
  // the size of the picture delivered, 0 for none.
  int OnVideoTick(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize);

  // Takes the next picture into dst, on the session's canvas when it has one.
  // Returns its size, 0 when none was taken (a picture that does not fit is
  // dropped). takenIn: the picture queue's generation it was taken in.
  int TakePicture(const PlaybackSession& s, uint8_t* dst, uint32_t dstSize, int* outWidth,
                  int* outHeight, int* outFormat, double* outPts, uint64_t* takenIn);

  // Gives back the picture kept for repeats; `s` (the session it was shown
  // in) repeats nothing afterwards. Only while the clock's body is not
  // running (a Close, after the clock stopped).
  void ReleaseHeld(PlaybackSession& s);

 private:
  // Free-running: the next picture queued, at once; nothing repeats.
  int DeliverNext(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize);
  int PaceByFrameRate(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize);
  int SyncToAudio(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize);
  int PaceByTimestamps(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize);
  int ShowPlaceholder(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize, bool black);
  int ShowAudioOnlyPicture(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize);
  int RepeatLastPicture(PlaybackSession& s, uint8_t* buffer, uint32_t bufferSize, bool withOverlay);
  int LoadPlaceholder(uint8_t** buffer, uint32_t* bufferSize, int* width, int* height,
                      int resourceId);
  // Takes the next picture into the clock's buffer (growing it when needed)
  // and delivers it; returns its size, pts and generation, 0 when none.
  // positionFirst: the picture's time becomes the position before the host
  // gets it (free-running, where nothing else moves the position).
  int TakeAndDeliver(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize, double* pts,
                     uint64_t* takenIn, bool withOverlay, bool positionFirst = false);
  void ApplyOverlays(uint8_t* picture, int w, int h, double t);
  // The styled look's cues showing at t, when the session has them.
  void ApplyStyled(const PlaybackSession& s, uint8_t* picture, int w, int h, double t);
  void DeliverPicture(PlaybackSession& s, uint8_t* data, int size, int w, int h, int pixelFormat,
                      PictureStamp stamp, bool placeholder = false);

  // Keeps `picture` (a pool buffer, or null) as the one the host last got,
  // giving back the one kept before.
  void Hold(uint8_t* picture);

  MediaQueues& queues;
  ListenerGate& gate;
  BufferPool& pool;
  std::atomic<bool>& startNotified;
  const bool audioOnlyPicture;
  // The pool buffer last handed to the host without a copy, kept for the
  // repeats (pause, end of stream). Clock thread only; at most one, so the
  // pool holds the queue's pictures, this one and the one the Demuxer fills.
  uint8_t* held = nullptr;
  // The index of the picture TakePicture took last (its caller's thread).
  int64_t takenIndex = -1;
};

}  // namespace zorvex
