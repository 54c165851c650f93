// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's audio pull: one 20 ms unit from the audio queue, whose time
// becomes the playback position.
#pragma once

#include <cstdint>

#include "pipeline/audio_queue.h"
#include "pipeline/playback_session.h"

namespace zorvex {

enum class AudioPull {
  kNone,           // nothing due (0 to the host)
  kUnit,           // a unit is in the buffer
  kAudioOnlyUnit,  // a unit of an audio-only file, which may start playback
};

// Fills buffer (at least 7,680 bytes) with the next unit. *size: its bytes.
// soundOutOfReach: the Demuxer says no more sound comes for now (the input
// has ended, or the sound lies beyond what it reads ahead); a queue that
// runs dry then is the sound's end, else a starvation that holds the
// pictures for PlaybackSession::kSoundGraceMs.
AudioPull PullAudioUnit(PlaybackSession& s, AudioQueue& queue, bool soundOutOfReach,
                        uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate, uint32_t* channels,
                        int* size);

}  // namespace zorvex
