// CFFmpegMediaFile: one instance per media file. It owns the workers (clock,
// Demuxer, subtitle worker), the queues between them and the host, and the
// listener protocol.
//
// Threads: host calls on the host's threads; OnVideoTick on the clock thread;
// DemuxerInterface calls on the Demuxer thread; SubtitleInterface calls on
// the subtitle worker thread; ReadAudio on the host's audio thread.
// Lock order: registry lock, then listenerLock, then overlayLock. videoLock,
// audioLock, overlayLock and the pool's lock are never held together.
//
// Lifetime: the host's DestroyInstance tears the instance down at once (no
// event follows), but the memory is freed only when the last worker body has
// returned, so a body that overran its 5000 ms stop never runs on freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/IMediaFile.h"
#include "pipeline/buffer_pool.h"
#include "pipeline/interfaces.h"

namespace zorvex {

class CVideoModel;
class Demuxer;
class Subtitle;
struct SubtitleOverlay;

struct WorkerSet {
  std::unique_ptr<CVideoModel> clock;
  std::unique_ptr<Demuxer> demuxer;
  std::unique_ptr<Subtitle> subtitle;  // created by Open when a subtitle file lies beside the media
  std::mutex videoLock;                // videoQueue, videoBytes
  std::mutex audioLock;                // audioQueue, audioBytes, audioFlushed
  std::mutex overlayLock;              // overlayQueue
  // The listener pointer and every call into the listener. Recursive so a
  // host may Close or destroy the instance from inside its listener.
  std::recursive_mutex listenerLock;
};

struct QueuedPicture {
  uint8_t* data = nullptr;  // from bufferPool
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = 0;
  double pts = 0.0;
};

struct QueuedAudio {
  std::vector<uint8_t> data;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  double pts = 0.0;
};

// Host colour-format code of an FFmpeg pixel format.
int ToColorFormat(int pixelFormat);
// Output height of the letterbox canvas for a w x h picture.
int OutputHeight(int w, int h);
// True when the file name's extension occurs in the accepted list.
bool IsSupportedPath(const std::u16string& path);
// The subtitle file beside a media file that Open would show, or empty.
std::u16string FindSubtitleFileFor(const std::u16string& mediaPath);

class CFFmpegMediaFile final : public IMediaFile,
                               public VideoModelInterface,
                               public DemuxerInterface,
                               public SubtitleInterface {
 public:
  static CFFmpegMediaFile* Create(const char16_t* path, IMediaFileListener* listener,
                                  bool audioOnlyPicture);
  // DestroyInstance: tears down now, frees once no worker body runs.
  void Destroy();

  // IMediaFile
  int Initialize(int flag) override;
  int Open() override;
  bool IsOpen() override { return opened; }
  void Close() override;
  void Pause() override;
  bool IsPaused() override { return paused; }
  int Resume() override;
  int GetPosition(int64_t* position, int64_t* duration) override;
  int SetPos(int64_t seconds) override;
  bool IsAudioOnly() override;
  int ReadAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate, uint32_t* channels,
                uint32_t, uint32_t) override;
  int QueryFileInfo(int ignored, int* audioOnly, FileInfo* info) override;
  int Control(int command, int64_t param1, int64_t param2) override;
  void FlushAudio() override;
  int GetPositionEx(int64_t* positionMs, int64_t* durationMs) override;
  int SetPosEx(int64_t milliseconds) override;

  // VideoModelInterface
  int OnVideoTick(uint8_t** buffer, uint32_t* bufferSize, int* width, int* height) override;

  // DemuxerInterface
  int OnVideoFrame(const uint8_t* data, int size, int width, int height, int pixelFormat,
                   double pts) override;
  int OnAudioFrame(const uint8_t* data, int size, int sampleRate, int channels,
                   double pts) override;
  void OnSubtitle(SubtitleOverlay* overlay) override;
  void OnDemuxerClosed() override;
  bool CanAcceptData(double pts, int kind) override;
  void OnDemuxerEvent(int code, intptr_t value, int64_t extra) override;
  bool AcceptsTimestamp(double seconds) override;
  bool IsDrained() override;

  // SubtitleInterface
  void PushSubtitle(SubtitleOverlay* overlay) override;
  bool CanAcceptSubtitle() override;

  // For tests and tools inside the project.
  WorkerSet& Workers() { return *workers; }
  bool IsSupportedFile() const { return IsSupportedPath(path); }
  int PictureWidth() const { return pictureWidth; }
  int PictureHeight() const { return pictureHeight; }
  size_t CanvasSize() const { return canvas.size(); }
  int FillAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate, uint32_t* channels,
                double* pts);
  int TakePicture(uint8_t* dst, uint32_t dstSize, int* outWidth, int* outHeight, int* outFormat,
                  double* outPts);
  void ClearQueues();
  size_t QueuedPictures();
  size_t QueuedAudioBlocks();
  size_t PendingOverlays();

 private:
  CFFmpegMediaFile(const char16_t* path, IMediaFileListener* listener, bool audioOnlyPicture);
  ~CFFmpegMediaFile() override;

  void Teardown();
  void SendEvent(int event, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0, intptr_t p4 = 0);
  // Takes listenerLock; a worker thread that is being stopped gives up
  // instead of waiting on a host that holds the lock.
  bool LockListener();
  // True on the clock, Demuxer or subtitle worker thread of this instance.
  bool OnOwnWorkerThread() const;
  void FinishPendingUnInit();
  void FindExternalSubtitle();
  // A seek was requested and the Demuxer has not carried it out yet.
  bool SeekInFlight() const;
  // Code 5 from the Demuxer, with the seek number its reading pass began at.
  void OnEndOfStream(uint32_t passSeek);
  void SetClockInterval(uint32_t ms);
  // SetPos and SetPosEx: target in seconds, or in milliseconds when inMs.
  void Seek(int64_t target, bool inMs);

  void ApplyOverlays(uint8_t* picture, int w, int h, double t);
  void DeliverPicture(uint8_t* data, int size, int w, int h, int pixelFormat,
                      bool placeholder = false);
  int PaceByFrameRate(uint8_t** buffer, uint32_t* bufferSize);
  int SyncToAudio(uint8_t** buffer, uint32_t* bufferSize);
  int PaceByTimestamps(uint8_t** buffer, uint32_t* bufferSize);
  int ShowPlaceholder(uint8_t** buffer, uint32_t* bufferSize, bool black);
  int ShowAudioOnlyPicture(uint8_t** buffer, uint32_t* bufferSize);
  int RepeatLastPicture(uint8_t* buffer, uint32_t bufferSize, bool withOverlay);
  int LoadPlaceholder(uint8_t** buffer, uint32_t* bufferSize, int* width, int* height,
                      int resourceId);
  // Takes the next picture into the clock's buffer (growing it when needed)
  // and delivers it; returns its size and pts, 0 when nothing was taken.
  int TakeAndDeliver(uint8_t** buffer, uint32_t* bufferSize, double* pts, bool withOverlay);
  void DropOverlayLocked();

  std::unique_ptr<WorkerSet> workers;
  // Orders a seek against the end-of-stream notice, so a notice from before
  // the seek cannot leave the instance in the end state after it. Taken
  // before any queue lock, never with listenerLock.
  std::mutex endLock;
  IMediaFileListener* listener;  // guarded by listenerLock
  const std::u16string path;
  std::shared_ptr<void> selfRef;  // the workers' bodies keep the instance alive through it
  // Set once by Create. A host call that may reach the listener holds it, so
  // a DestroyInstance made inside the listener frees the instance only when
  // that call has returned.
  std::weak_ptr<void> weakSelf;

  std::atomic<bool> opened{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> demuxerReady{false};
  std::atomic<double> position{0.0};
  std::atomic<double> positionMs{0.0};
  std::atomic<uint32_t> picturesReceived{0};
  uint32_t audioBytes = 0;  // guarded by audioLock
  std::atomic<uint32_t> pacedCount{0};
  std::atomic<uint32_t> pacingStart{0};
  std::atomic<double> lastPictureTime{0.0};
  std::atomic<bool> audioFlowing{false};
  std::atomic<int32_t> pictureWidth{0};
  std::atomic<int32_t> pictureHeight{0};
  int32_t lastPixelFormat = 0;  // clock thread
  std::atomic<int32_t> frameRate{0};
  std::atomic<int32_t> rotation{0};
  std::vector<uint8_t> canvas;  // touched by Open/Close while the clock is stopped, else by ticks
  int32_t canvasWidth = 0;
  int32_t canvasHeight = 0;
  std::atomic<int64_t> startTime{0};
  std::atomic<int64_t> startTimeMs{0};
  std::atomic<bool> audioOnly{false};
  std::atomic<bool> noAudio{false};
  uint32_t videoBytes = 0;  // guarded by videoLock
  // A picture left the queue and is not delivered yet: not drained. Guarded by videoLock.
  bool pictureInFlight = false;
  std::atomic<bool> startNotified{false};
  std::atomic<bool> endOfStream{false};
  std::atomic<double> wallClockBase{0.0};
  const bool audioOnlyPicture;
  bool placeholderShown = false;              // clock thread
  uint32_t lastPictureSize = 0;               // clock thread
  std::deque<QueuedPicture> videoQueue;       // guarded by videoLock
  std::deque<QueuedAudio> audioQueue;         // guarded by audioLock
  std::deque<SubtitleOverlay*> overlayQueue;  // guarded by overlayLock
  BufferPool bufferPool;
  bool audioFlushed = false;   // guarded by audioLock
  bool pendingUnInit = false;  // host thread: Close ran on the Demuxer's own thread
};

}  // namespace zorvex
