// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/queues.h"

namespace zorvex {

namespace {
constexpr size_t kQueueEntryLimit = 6;
constexpr uint64_t kQueuedByteLimit = 0x5000000;  // 80 MiB, pictures and audio together
// At high frame rates seven pictures last less than a few beats of the
// clock, which drops the late ones of every beat: the queue holds at least
// this long, or this many.
constexpr double kPictureSpanSeconds = 0.1;
constexpr size_t kPictureCountCap = 256;
// Sound queued ahead of the host, where nothing else holds it back: an
// audio-only file, or sound read past every picture (a video that stopped).
constexpr double kSoundAheadSeconds = 2.0;
// Before the first picture of a pass, sound is read further ahead: a video
// that starts late in the file is reached, one whose pictures never decode
// does not let the sound fill the byte limit.
constexpr double kSoundAheadOfNoPictureSeconds = 10.0;
// Beyond their own bound pictures are read on only to reach the sound
// interleaved near them; not this far past the sound decoded.
constexpr double kPicturesPastSoundSeconds = 1.0;
// Free-running, sound the host has not pulled yet: as much as before a
// pass's first picture.
constexpr double kFreeRunningSoundSeconds = kSoundAheadOfNoPictureSeconds;
constexpr size_t kPendingOverlayLimit = 6;
}  // namespace

bool MediaQueues::CanAcceptData(const Flow& flow, bool audioPacket, double t) const {
  const size_t audioCount = audio.Count();
  const size_t videoCount = pictures.Count();
  // The byte limit holds for pictures and audio together, whatever the file.
  const bool full = pictures.Bytes() + audio.Bytes() > kQueuedByteLimit;
  // Audio is refused at the limit only while it has blocks to play: the
  // pictures wait for the audio, so a short audio queue must still fill,
  // whatever the pictures (or a cover nobody takes) hold.
  const bool audioFull = full && audioCount > kQueueEntryLimit;
  // By time, not by blocks: tiny packets of a few samples each would make
  // a block count hold less than one unit of the pull.
  const bool soundAhead = audio.Seconds() > kSoundAheadSeconds;
  if (flow.audioOnly) return !soundAhead && !audioFull;
  if (audioPacket && flow.freeRunning) {
    // The pictures go out as they come, so none is behind the sound: only
    // the host's pulls drain it.
    return !audioFull && audio.Seconds() <= kFreeRunningSoundSeconds;
  }
  if (audioPacket) {
    // Sound past every picture read (the video has stopped, or lies far
    // behind in the file) is bounded by time too: nothing would consume
    // the byte budget beside it.
    double newestPicture = 0.0;
    if (!pictures.NewestTime(&newestPicture)) {
      return !audioFull && audio.Seconds() <= kSoundAheadOfNoPictureSeconds;
    }
    const bool pastPictures = t > newestPicture + kPicturesPastSoundSeconds;
    return !audioFull && !(soundAhead && pastPictures);
  }
  const uint64_t pictureBytes = pictures.Bytes();
  const double span = pictures.Span();
  const bool picturesFull =
      (videoCount > kQueueEntryLimit &&
       (span >= kPictureSpanSeconds || videoCount > kPictureCountCap)) ||
      pictureBytes > pictureBounds.bytes ||
      (pictureBytes > pictureBounds.timedBytes && span >= pictureBounds.seconds);
  if (picturesFull) {
    if (audioCount > kQueueEntryLimit || flow.noAudio || flow.picturesAlone) return false;
    // Short sound lets pictures go on only while its packets may be near.
    const std::optional<double> soundEnd = audio.NewestEnd();
    if (soundEnd && t > *soundEnd + kPicturesPastSoundSeconds) return false;
  }
  return !full;
}

bool MediaQueues::CanAcceptOverlay() const { return overlays.Count() < kPendingOverlayLimit; }

bool MediaQueues::IsDrained(bool ignorePictures) {
  // Asked at the end of the input: less than a unit left will never go out.
  if (!audio.DropShortRemainder()) return false;
  if (!ignorePictures && !pictures.Idle()) return false;
  overlays.Clear();
  return true;
}

void MediaQueues::Clear(bool keepPictures) {
  if (!keepPictures) pictures.Clear();
  audio.Clear();
  overlays.Clear();
}

}  // namespace zorvex
