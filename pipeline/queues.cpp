#include "pipeline/queues.h"

namespace zorvex {

namespace {
constexpr size_t kAudioOnlyBlockLimit = 50;
constexpr size_t kQueueEntryLimit = 6;
constexpr uint64_t kQueuedByteLimit = 0x5000000;  // 80 MiB, pictures and audio together
constexpr size_t kPendingOverlayLimit = 6;
}  // namespace

bool MediaQueues::CanAcceptData(bool audioOnly, bool noAudio, bool audioPacket) const {
  const size_t audioCount = audio.Count();
  const uint64_t audioBytes = audio.Bytes();
  const size_t videoCount = pictures.Count();
  const uint64_t videoBytes = pictures.Bytes();
  // The byte limit holds for pictures and audio together, whatever the file.
  if (videoBytes + audioBytes > kQueuedByteLimit) return false;
  if (audioOnly) return audioCount <= kAudioOnlyBlockLimit;
  // Beside a video, audio is held by the byte limit alone: the pictures pace
  // the reading while they come, and must never wait behind held audio.
  if (audioPacket) return true;
  return !(videoCount > kQueueEntryLimit && (audioCount > kQueueEntryLimit || noAudio));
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
