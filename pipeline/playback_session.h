// SPDX-License-Identifier: LGPL-2.1-or-later
// Everything that belongs to one playback session, from Open to Close. Open
// makes a new one, so nothing of a previous session (its end state, pause,
// position, pacing or canvas) can leak into the next. What lives for the
// whole instance (the listener, the path, the queues and their buffer pool,
// the once-per-instance start notice) stays in the instance.
//
// Threads: Open fills the shape before it publishes the session and starts
// the workers; after that the shape is read-only. The atomics are shared by the host's threads, the
// clock, the Demuxer and the audio pull. `delivery` belongs to the clock thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/worker_interfaces.h"

namespace zorvex {

class StyledSubtitles;

// The clock thread's own record of what it last showed.
struct DeliveryState {
  bool placeholderShown = false;
  uint32_t lastPictureSize = 0;  // bytes of the last picture delivered
  int32_t lastPixelFormat = 0;
  // The pool buffer the last picture went out in, when it was handed over as
  // it came (no canvas); null: it is in the clock's buffer.
  uint8_t* lastPicture = nullptr;
  PictureStamp lastStamp;  // of the last picture delivered, for its repeats
};


struct PlaybackSession {
  // Shape, set by Open before the workers start.
  std::atomic<bool> audioOnly{false};  // also set by QueryFileInfo's probe
  bool noAudio = false;                // video without an audio stream
  int32_t frameRate = 0;               // whole pictures per second, 0 unknown
  // No clock: each picture goes out as soon as it is decoded, each once, and
  // nothing is dropped or repeated for the time. Open's copy of the
  // instance's CreateInstanceParams::freeRunning, the one read while playing.
  bool freeRunning = false;
  std::atomic<int32_t> rotation{0};    // also set by QueryFileInfo
  int64_t startTime = 0;               // container start, whole seconds
  int64_t startTimeMs = 0;             // container start, milliseconds
  double startSeconds = 0.0;           // container start as the Demuxer seeks from it
  // The letterbox canvas (black luma, grey chroma); empty when the picture
  // keeps its own shape. Close gives it back once the clock's body has ended.
  std::vector<uint8_t> canvas;
  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  PictureLook look;
  // ASS/SSA cues drawn with their own styles (the styled look), filled by
  // the Demuxer or from a file beside the media; null in the plain look.
  std::shared_ptr<StyledSubtitles> styled;

  std::atomic<int32_t> pictureWidth{0};
  std::atomic<int32_t> pictureHeight{0};

  // Playback state.
  // Its Close has returned: a worker body that outlived the stop sends
  // nothing more of it.
  std::atomic<bool> closed{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> endOfStream{false};
  // 2050 has gone out for this end: the repeats of the end state follow it.
  std::atomic<bool> endAnnounced{false};
  // The sound paces the pictures. A pull that finds nothing clears it only
  // once the sound is over (PullAudioUnit): a queue that runs dry for a
  // moment holds the pictures instead.
  std::atomic<bool> audioFlowing{false};
  std::atomic<double> position{0.0};    // seconds
  std::atomic<double> positionMs{0.0};  // milliseconds
  std::atomic<double> lastPictureTime{0.0};
  // The time of the last audio unit the host got (`position` is also the
  // pictures' without sound).
  std::atomic<double> soundTime{0.0};
  std::atomic<uint32_t> picturesReceived{0};
  // Time (seconds) of the last new picture shown since the last seek; -1
  // none yet. Set by the clock thread, reset by the seek.
  std::atomic<double> shownSinceSeek{-1.0};
  // Pictures dropped because they were late (behind the audio or the clock).
  std::atomic<uint32_t> picturesDropped{0};

  // Pacing, restarted by seeks and Resume.
  std::atomic<uint32_t> pacedCount{0};
  std::atomic<uint32_t> pacingStart{0};
  std::atomic<double> wallClockBase{0.0};  // wall time the time-stamp pacing is anchored at
  std::atomic<double> basePts{0.0};        // the picture time shown at that moment
  // The clock has followed the sound in this pass; and the pictures go on at
  // their own time because the sound stopped under them (it ended, or ran
  // dry). Both start afresh with every seek.
  std::atomic<bool> pacedBySound{false};
  std::atomic<bool> picturesAlone{false};
  // The tick (TickCount, never 0) of the first pull that found no sound
  // since the last unit went out; 0 while the sound comes. Written by the
  // pulls, read by the clock too; restarted by seeks and Resume, so a
  // pause does not count as time without sound.
  std::atomic<uint32_t> soundDrySince{0};
  // A pull found nothing for longer than a momentary starvation lasts (a
  // decoder held up under load, a pull that comes early): the sound is
  // taken as stopped.
  bool SoundGoneBy(uint32_t now) const {
    const uint32_t since = soundDrySince;
    return since != 0 && now - since >= kSoundGraceMs;
  }
  // How long the pictures wait for a sound that ran dry before they go on
  // at their own time, unless the Demuxer says no sound is coming (the
  // input has ended, or the sound lies beyond what it reads ahead): ten
  // units of the host's pull. A starved Demuxer refills the queue within
  // its 50 ms wait and a decode of a few pictures; a picture that stands
  // 200 ms once, where the sound stopped without the Demuxer knowing, is a
  // small hitch.
  static constexpr uint32_t kSoundGraceMs = 200;
  void RestartPacing() {
    pacedCount = 0;
    pacingStart = 0;
    wallClockBase = 0.0;
    soundDrySince = 0;
  }
  void ForgetSoundPacing() {
    pacedBySound = false;
    picturesAlone = false;
  }

  DeliveryState delivery;
};

}  // namespace zorvex
