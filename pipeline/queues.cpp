#include "pipeline/queues.h"

namespace zorvex {

namespace {
constexpr size_t kAudioOnlyBlockLimit = 50;
constexpr size_t kQueueEntryLimit = 6;
constexpr uint64_t kQueuedByteLimit = 0x5000000;  // 80 MiB, pictures and audio together
// Pictures ahead of the sound: 15 at 1080p, so the count above decides; 4 at
// 4K, where each is 12.4 MB and seven would cost more memory than they smooth.
constexpr uint64_t kPictureByteLimit = 48 << 20;
constexpr size_t kPendingOverlayLimit = 6;
}  // namespace

bool MediaQueues::CanAcceptData(bool audioOnly, bool noAudio, bool audioPacket) const {
  const size_t audioCount = audio.Count();
  const size_t videoCount = pictures.Count();
  // The byte limit holds for pictures and audio together, whatever the file.
  const bool full = pictures.Bytes() + audio.Bytes() > kQueuedByteLimit;
  // Audio is refused at the limit only while it has blocks to play: the
  // pictures wait for the audio, so a short audio queue must still fill,
  // whatever the pictures (or a cover nobody takes) hold.
  const bool audioFull = full && audioCount > kQueueEntryLimit;
  if (audioOnly) return audioCount <= kAudioOnlyBlockLimit && !audioFull;
  // Beside a video, nothing else holds the audio back: once the pictures
  // stop, it would be read to the end.
  if (audioPacket) return !audioFull;
  const bool picturesFull =
      videoCount > kQueueEntryLimit || pictures.Bytes() > kPictureByteLimit;
  if (picturesFull && (audioCount > kQueueEntryLimit || noAudio)) return false;
  return !full;
}

bool MediaQueues::CanAcceptOverlay() const { return overlays.Count() < kPendingOverlayLimit; }

bool MediaQueues::IsDrained(bool ignorePictures) {
  if (!audio.Empty()) return false;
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
