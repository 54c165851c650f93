// The instance's side of the Demuxer and subtitle-worker callbacks: the three
// queues, flow control, the drain question and the end-of-stream and log
// notices.
#include <cstring>
#include <new>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "pipeline/video_model.h"
#include "subtitles/presentation/overlay.h"

namespace zorvex {

namespace {
constexpr size_t kAudioOnlyBlockLimit = 50;
constexpr size_t kQueueEntryLimit = 6;
constexpr int32_t kQueuedByteLimit = 0x5000000;
constexpr size_t kPendingOverlayLimit = 6;
}  // namespace

int CFFmpegMediaFile::OnVideoFrame(const uint8_t* data, int size, int width, int height,
                                   int pixelFormat, double pts) {
  if (!IsOpen()) return 0;
  if (data == nullptr || size <= 0) return size;
  uint8_t* copy = bufferPool.Acquire(static_cast<size_t>(size));
  if (copy == nullptr) return 0;
  ++picturesReceived;
  std::memcpy(copy, data, static_cast<size_t>(size));
  QueuedPicture entry{copy, static_cast<uint32_t>(size), width, height, pixelFormat, pts};
  {
    std::lock_guard g(workers->videoLock);
    if (!SeekInFlight()) {
      videoQueue.push_back(entry);
      videoBytes += static_cast<uint32_t>(size);
      return size;
    }
  }
  bufferPool.Release(entry.data);
  return size;
}

int CFFmpegMediaFile::OnAudioFrame(const uint8_t* data, int size, int sampleRate, int channels,
                                   double pts) {
  if (!IsOpen()) return 0;
  if (data == nullptr) return size;
  if (size <= 0) return 0;
  QueuedAudio entry;
  try {
    entry.data.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  entry.sampleRate = static_cast<uint32_t>(sampleRate);
  entry.channels = static_cast<uint32_t>(channels);
  entry.pts = pts;
  std::lock_guard g(workers->audioLock);
  if (!audioFlushed && !SeekInFlight()) {
    audioQueue.push_back(std::move(entry));
    audioBytes += static_cast<uint32_t>(size);
  }
  return size;
}

void CFFmpegMediaFile::OnSubtitle(SubtitleOverlay* overlay) {
  if (overlay == nullptr) return;
  {
    std::lock_guard g(workers->overlayLock);
    if (!SeekInFlight()) {
      overlayQueue.push_back(overlay);
      return;
    }
  }
  ReleaseOverlay(overlay);
}

void CFFmpegMediaFile::PushSubtitle(SubtitleOverlay* overlay) {
  // The subtitle worker handles its own seeks.
  if (overlay == nullptr) return;
  std::lock_guard g(workers->overlayLock);
  overlayQueue.push_back(overlay);
}

bool CFFmpegMediaFile::SeekInFlight() const {
  // Set by a seek request before the queues are emptied, cleared by the
  // Demuxer thread when it carries the seek out: checked under the queue's
  // lock, data decoded before the seek either arrives before the emptying or
  // is dropped here.
  return workers->demuxer->av->seekPending;
}

bool CFFmpegMediaFile::CanAcceptSubtitle() {
  std::lock_guard g(workers->overlayLock);
  return overlayQueue.size() < kPendingOverlayLimit;
}

void CFFmpegMediaFile::OnDemuxerClosed() { demuxerReady = false; }

bool CFFmpegMediaFile::CanAcceptData(double, int) {
  size_t audioCount;
  uint32_t audio;
  {
    std::lock_guard g(workers->audioLock);
    audioCount = audioQueue.size();
    audio = audioBytes;
  }
  if (audioOnly) return audioCount <= kAudioOnlyBlockLimit;
  size_t videoCount;
  uint32_t video;
  {
    std::lock_guard g(workers->videoLock);
    videoCount = videoQueue.size();
    video = videoBytes;
  }
  if (videoCount > kQueueEntryLimit && (audioCount > kQueueEntryLimit || noAudio)) return false;
  if (static_cast<int32_t>(video + audio) > kQueuedByteLimit) return false;
  return true;
}

bool CFFmpegMediaFile::AcceptsTimestamp(double seconds) {
  double last = lastPictureTime;
  return !(audioFlowing && last != 0.0 && last > seconds);
}

bool CFFmpegMediaFile::IsDrained() {
  {
    std::lock_guard g(workers->audioLock);
    if (!audioQueue.empty()) return false;
  }
  {
    std::lock_guard g(workers->videoLock);
    if (!videoQueue.empty() || pictureInFlight) return false;
  }
  std::lock_guard g(workers->overlayLock);
  while (!overlayQueue.empty()) DropOverlayLocked();
  return true;
}

void CFFmpegMediaFile::DropOverlayLocked() {
  ReleaseOverlay(overlayQueue.front());
  overlayQueue.pop_front();
}

void CFFmpegMediaFile::OnDemuxerEvent(int code, intptr_t value, int64_t) {
  switch (code) {
    case 5:
      OnEndOfStream(static_cast<uint32_t>(value));
      break;
    case 2:
      SendEvent(kEventLog, 0, 0, value, 0);
      break;
    case 3:
      SendEvent(kEventLog, 1, 0, value, 0);
      break;
    default:
      break;
  }
}

void CFFmpegMediaFile::OnEndOfStream(uint32_t passSeek) {
  {
    std::lock_guard g(endLock);
    // The Demuxer names the seek its reading pass started from; a newer seek
    // has made this end stale.
    if (passSeek != workers->demuxer->av->seeksRequested) return;
    endOfStream = true;
    if (!audioOnly) SetClockInterval(500);
  }
  SendEvent(kEventEndOfStream);
}

void CFFmpegMediaFile::ClearQueues() {
  if (!audioOnly) {
    std::deque<QueuedPicture> taken;
    {
      std::lock_guard g(workers->videoLock);
      taken.swap(videoQueue);
      videoBytes = 0;
    }
    for (QueuedPicture& p : taken) bufferPool.Release(p.data);
  }
  {
    std::lock_guard g(workers->audioLock);
    audioQueue.clear();
    audioBytes = 0;
  }
  std::lock_guard g(workers->overlayLock);
  while (!overlayQueue.empty()) DropOverlayLocked();
}

void CFFmpegMediaFile::FlushAudio() {
  std::lock_guard g(workers->audioLock);
  audioFlushed = true;
  audioQueue.clear();
  audioBytes = 0;
}

size_t CFFmpegMediaFile::QueuedPictures() {
  std::lock_guard g(workers->videoLock);
  return videoQueue.size();
}

size_t CFFmpegMediaFile::QueuedAudioBlocks() {
  std::lock_guard g(workers->audioLock);
  return audioQueue.size();
}

size_t CFFmpegMediaFile::PendingOverlays() {
  std::lock_guard g(workers->overlayLock);
  return overlayQueue.size();
}

}  // namespace zorvex
