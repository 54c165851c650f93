// The host's audio pull: 20 ms units cut from the audio queue; the time of
// each unit handed over becomes the playback position.
#include <cstring>

#include "host/ffmpeg_media_file.h"

namespace zorvex {

int CFFmpegMediaFile::ReadAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate,
                                uint32_t* channels, uint32_t, uint32_t) {
  const std::shared_ptr<void> keep = weakSelf.lock();
  {
    std::lock_guard g(workers->audioLock);
    audioFlushed = false;
  }
  if (paused || noAudio) return 0;
  double pts = 0.0;
  int size = FillAudio(buffer, bytes, sampleRate, channels, &pts);
  if (size == 0) {
    audioFlowing = false;
    return 0;
  }
  if (!audioFlowing && lastPictureTime > pts) {
    // Lies before the picture on screen: dropped, and audio counts as flowing.
    audioFlowing = true;
    return 0;
  }
  if (audioOnly && !startNotified.exchange(true)) SendEvent(kEventPlaybackStarted);
  position = pts;
  positionMs = pts * 1000.0;
  audioFlowing = true;
  return size;
}

int CFFmpegMediaFile::FillAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate,
                                uint32_t* channels, double* pts) {
  if (buffer == nullptr || bytes == nullptr || sampleRate == nullptr || channels == nullptr) {
    return 0;
  }
  std::lock_guard g(workers->audioLock);
  if (audioQueue.empty()) return 0;
  const QueuedAudio& head = audioQueue.front();
  const uint32_t need = (head.sampleRate / 50) * head.channels * 2;
  if (need == 0) {
    audioQueue.clear();
    audioBytes = 0;
    return 0;
  }
  if (audioBytes < need) {
    // A remainder shorter than one unit is never delivered.
    audioQueue.clear();
    audioBytes = 0;
    return 0;
  }
  *bytes = need;
  *sampleRate = head.sampleRate;
  *channels = head.channels;
  uint32_t remaining = need;
  bool first = true;
  size_t entries = audioQueue.size();
  uint8_t* out = buffer;
  while (entries-- > 0 && !audioQueue.empty()) {
    QueuedAudio& entry = audioQueue.front();
    const uint32_t size = static_cast<uint32_t>(entry.data.size());
    if (size > remaining) {
      std::memcpy(out, entry.data.data(), remaining);
      // Only the entry that is cut is copied again.
      entry.data.erase(entry.data.begin(), entry.data.begin() + remaining);
      *pts = entry.pts;
      if (first) entry.pts += 0.02;
      remaining = 0;
      break;
    }
    std::memcpy(out, entry.data.data(), size);
    out += size;
    remaining -= size;
    *pts = entry.pts;
    first = false;
    audioQueue.pop_front();
    if (remaining == 0) break;
  }
  if (remaining > 0) std::memset(out, 0, remaining);
  audioBytes -= need;
  return static_cast<int>(need);
}

}  // namespace zorvex
