// SPDX-License-Identifier: LGPL-2.1-or-later
// The instance's side of the workers: the Demuxer and the subtitle worker
// fill the queues, the clock ticks picture delivery, the host pulls audio.
#include <cstring>
#include <new>
#include <optional>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "pipeline/audio_delivery.h"
#include "pipeline/video_model.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle.h"

namespace zorvex {

namespace {

// The Demuxer's block (valid only during its call) copied for the queue;
// none when there is no memory for it.
std::optional<QueuedAudio> CopyAudioBlock(const uint8_t* data, int size, int sampleRate,
                                          int channels, double pts) {
  QueuedAudio entry;
  try {
    entry.data.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  entry.sampleRate = static_cast<uint32_t>(sampleRate);
  entry.channels = static_cast<uint32_t>(channels);
  entry.pts = pts;
  return entry;
}

}  // namespace

int CFFmpegMediaFile::OnVideoTick(uint8_t** buffer, uint32_t* bufferSize, int*, int*) {
  std::shared_ptr<PlaybackSession> s = Session();
  const size_t before = queues.pictures.Count();
  const int size = delivery.OnVideoTick(*s, buffer, bufferSize);
  if (size > 0) NotePictureTick(*s);
  // A Demuxer waiting for room in the picture queue goes on at once, not
  // after its sleep: at high frame rates that sleep would set the pace.
  if (queues.pictures.Count() < before) workers->demuxer->Wake();
  return size;
}

int CFFmpegMediaFile::OnVideoFrame(const uint8_t* data, int size, int width, int height,
                                   int pixelFormat, double pts) {
  if (!IsOpen()) return 0;
  if (data == nullptr || size <= 0) return size;
  std::shared_ptr<PlaybackSession> s = Session();
  // A file played by its sound shows its picture only with CreateInstanceEx;
  // otherwise nothing would ever take it from the queue.
  if (s->audioOnly && !audioOnlyPicture) return size;
  uint8_t* copy = bufferPool.Acquire(static_cast<size_t>(size));
  if (copy == nullptr) return 0;
  std::memcpy(copy, data, static_cast<size_t>(size));
  QueuePicture(*s, copy, size, width, height, pixelFormat, pts);
  return size;
}

uint8_t* CFFmpegMediaFile::AcquireVideoBuffer(int size) {
  if (!IsOpen() || size <= 0) return nullptr;
  return bufferPool.Acquire(static_cast<size_t>(size));
}

int CFFmpegMediaFile::OnVideoBuffer(uint8_t* buffer, int size, int width, int height,
                                    int pixelFormat, double pts) {
  if (!IsOpen() || size <= 0) {
    bufferPool.Release(buffer);
    return 0;
  }
  QueuePicture(*Session(), buffer, size, width, height, pixelFormat, pts);
  return size;
}

void CFFmpegMediaFile::QueuePicture(PlaybackSession& s, uint8_t* buffer, int size, int width,
                                    int height, int pixelFormat, double pts) {
  const int64_t index = s.picturesReceived++;
  QueuedPicture entry{buffer, static_cast<uint32_t>(size), width, height, pixelFormat, pts, index};
  // Free-running, the clock sleeps until a picture comes.
  if (queues.pictures.Push(entry, [&] { return SeekInFlight(); }) && s.freeRunning) {
    workers->clock->Wake();
  }
}

void CFFmpegMediaFile::DropVideoBuffer(uint8_t* buffer) { bufferPool.Release(buffer); }

int CFFmpegMediaFile::OnAudioFrame(const uint8_t* data, int size, int sampleRate, int channels,
                                   double pts) {
  if (!IsOpen()) return 0;
  if (data == nullptr) return size;
  if (size <= 0) return 0;
  std::optional<QueuedAudio> entry = CopyAudioBlock(data, size, sampleRate, channels, pts);
  if (!entry) return 0;
  queues.audio.Push(std::move(*entry), [&] { return SeekInFlight(); });
  return size;
}

void CFFmpegMediaFile::OnSubtitle(SubtitleOverlay* overlay) {
  queues.overlays.Push(overlay, [&] { return SeekInFlight(); });
}

void CFFmpegMediaFile::PushSubtitle(SubtitleOverlay* overlay) {
  // The subtitle worker orders its own hand-overs against seeks.
  queues.overlays.Push(overlay, [] { return false; });
}

bool CFFmpegMediaFile::SeekInFlight() const {
  // Set by a seek request before the queues are emptied, cleared by the
  // Demuxer thread when it carries the seek out: checked under the queue's
  // lock, data decoded before the seek either arrives before the emptying or
  // is dropped here.
  return workers->demuxer->SeekPending();
}

bool CFFmpegMediaFile::CanAcceptSubtitle() { return queues.CanAcceptOverlay(); }

void CFFmpegMediaFile::OnSubtitleFileEmpty() {
  if (embeddedSubtitlesHeld.exchange(false)) workers->demuxer->subtitlesEnabled = true;
}

void CFFmpegMediaFile::OnDemuxerClosed() { demuxerReady = false; }

bool CFFmpegMediaFile::CanAcceptData(double pts, int kind) {
  std::shared_ptr<PlaybackSession> s = Session();
  const MediaQueues::Flow flow{s->audioOnly, s->noAudio, s->picturesAlone, s->freeRunning};
  return queues.CanAcceptData(flow, kind == kAudioPacket, pts);
}

bool CFFmpegMediaFile::AcceptsTimestamp(double seconds) {
  std::shared_ptr<PlaybackSession> s = Session();
  if (s->freeRunning) return true;  // every sound is pulled, whatever the pictures
  const double last = s->lastPictureTime;
  // While the pictures wait for the sound, the one on screen may lead it by
  // a frame: the packet that follows the sound heard is not behind it,
  // though a Demuxer that reaches it only once the queue ran dry finds that
  // picture already showing.
  if (s->audioFlowing && !s->picturesAlone && seconds >= s->soundTime) return true;
  return !(s->audioFlowing && last != 0.0 && last > seconds);
}

std::optional<double> CFFmpegMediaFile::QueuedAudioSeconds() {
  // Free-running, no picture is late for the sound: the Demuxer neither
  // skips pictures to catch up nor holds them back for it.
  if (Session()->freeRunning) return std::nullopt;
  return queues.audio.Seconds();
}

std::optional<double> CFFmpegMediaFile::NextSoundTime() { return queues.audio.NextSampleTime(); }

void CFFmpegMediaFile::OnSubtitleTrackChanged() { queues.overlays.Clear(); }

bool CFFmpegMediaFile::ReplaceQueuedAudio(const uint8_t* data, int size, int sampleRate,
                                          int channels, double pts) {
  if (!IsOpen()) return true;
  if (data == nullptr || size <= 0) return false;
  std::optional<QueuedAudio> entry = CopyAudioBlock(data, size, sampleRate, channels, pts);
  if (!entry) return false;
  return queues.audio.ReplaceFromNext(std::move(*entry), [&] { return SeekInFlight(); });
}

bool CFFmpegMediaFile::IsDrained() { return queues.IsDrained(Session()->audioOnly); }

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
  std::shared_ptr<PlaybackSession> s = Session();
  {
    std::lock_guard g(endLock);
    // The Demuxer names the seek its reading pass started from; a newer seek
    // has made this end stale.
    if (passSeek != workers->demuxer->SeeksRequested()) return;
    s->endOfStream = true;
    if (!s->audioOnly) workers->clock->SetInterval(500);
  }
  SendEvent(kEventEndOfStream);
  std::lock_guard g(endLock);
  if (passSeek == workers->demuxer->SeeksRequested()) s->endAnnounced = true;
}

void CFFmpegMediaFile::ClearQueues() { queues.Clear(Session()->audioOnly); }

void CFFmpegMediaFile::FlushAudio() { queues.audio.Flush(); }

int CFFmpegMediaFile::ReadAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate,
                                uint32_t* channels, uint32_t, uint32_t) {
  const std::shared_ptr<void> keep = weakSelf.lock();
  int size = 0;
  std::shared_ptr<PlaybackSession> s = Session();
  const AudioPull pulled = PullAudioUnit(*s, queues.audio, workers->demuxer->SoundOutOfReach(),
                                         buffer, bytes, sampleRate, channels, &size);
  if (pulled != AudioPull::kNone) {
    NoteAudioUnit(*s, *sampleRate, *channels);
    // A Demuxer waiting for room for the sound goes on at once: free-running,
    // its sleep would set the pace of a fast host.
    if (s->freeRunning) workers->demuxer->Wake();
  }
  if (pulled == AudioPull::kAudioOnlyUnit && !startNotified.exchange(true)) {
    SendEvent(kEventPlaybackStarted);
  }
  return size;
}

int CFFmpegMediaFile::FillAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate,
                                uint32_t* channels, double* pts) {
  if (buffer == nullptr || bytes == nullptr || sampleRate == nullptr || channels == nullptr) {
    return 0;
  }
  uint64_t takenIn = 0;
  return queues.audio.Fill(buffer, bytes, sampleRate, channels, pts, &takenIn);
}

int CFFmpegMediaFile::TakePicture(uint8_t* dst, uint32_t dstSize, int* outWidth, int* outHeight,
                                  int* outFormat, double* outPts) {
  uint64_t takenIn = 0;
  const int size = delivery.TakePicture(*Session(), dst, dstSize, outWidth, outHeight, outFormat,
                                        outPts, &takenIn);
  queues.pictures.Delivered();
  return size;
}

}  // namespace zorvex
