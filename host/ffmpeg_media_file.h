// SPDX-License-Identifier: LGPL-2.1-or-later
// CFFmpegMediaFile: one instance per media file. It implements IMediaFile
// and the three worker interfaces, and delegates to parts that each own
// their state: the queues (pipeline/queues.h), the playback session that
// every Open makes anew (pipeline/playback_session.h), the listener gate
// (pipeline/listener_gate.h) and picture delivery on the clock thread
// (pipeline/picture_delivery.h). docs/architecture.md draws them.
//
// Threads: host calls on any of the host's threads; OnVideoTick on the clock
// thread; DemuxerInterface calls on the Demuxer thread (log notices on any
// thread); SubtitleInterface calls on the subtitle worker thread.
//
// Operations that open, close or read the Demuxer's state hold `opLock`, so
// host threads and listeners may call in any order. While a thread holds it,
// events raised on that thread, for this instance or another, wait until it
// is released: no operation ever waits for a listener while holding it. A
// call from a listener on one of our own threads gives up when the instance
// is being closed, instead of waiting for the Close that waits for it.
// Lock order: a listener gate (a listener calling in), then opLock, then
// endLock, then one queue lock or sessionLock (leaves); a thread inside one
// gate never waits for another (docs/architecture.md, Locks).
//
// Lifetime: DestroyInstance tears the instance down at once (no event
// follows), but the memory is freed only when the last worker body has
// returned, so a body that overran its 5000 ms stop never runs on freed memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zorvex/IMediaFile.h"
#include "host/last_error.h"
#include "pipeline/buffer_pool.h"
#include "runtime/worker_interfaces.h"
#include "pipeline/listener_gate.h"
#include "pipeline/picture_delivery.h"
#include "pipeline/playback_session.h"
#include "pipeline/queues.h"

namespace zorvex {

class CVideoModel;
class Demuxer;
class Subtitle;
struct SubtitleOverlay;

struct WorkerSet {
  std::unique_ptr<CVideoModel> clock;
  std::unique_ptr<Demuxer> demuxer;
  std::unique_ptr<Subtitle> subtitle;  // created by Open when a subtitle file lies beside the media
};

// What the host chose to play (CreateInstanceParams, Control 105).
struct TrackChoice {
  int audioTrack = 0;           // 0 default, k the k-th audio stream
  int subtitleSource = 0;       // SubtitleSource
  int subtitleTrack = 0;        // with kSubtitleTrack
  std::u16string subtitlePath;  // with kSubtitleFile
  int subtitleOutline = 0;      // pixels
  int subtitleStyle = 0;        // 1: ASS/SSA with their own styles
};

// True when the file name's extension occurs in the accepted list.
bool IsSupportedPath(const std::u16string& path);

class CFFmpegMediaFile final : public IMediaFile,
                               public VideoModelInterface,
                               public DemuxerInterface,
                               public SubtitleInterface,
                               public EventTarget {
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
  bool IsPaused() override { return Session()->paused; }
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
  uint8_t* AcquireVideoBuffer(int size) override;
  int OnVideoBuffer(uint8_t* buffer, int size, int width, int height, int pixelFormat,
                    double pts) override;
  void DropVideoBuffer(uint8_t* buffer) override;
  int OnVideoFrame(const uint8_t* data, int size, int width, int height, int pixelFormat,
                   double pts) override;
  int OnAudioFrame(const uint8_t* data, int size, int sampleRate, int channels,
                   double pts) override;
  void OnSubtitle(SubtitleOverlay* overlay) override;
  void OnDemuxerClosed() override;
  bool CanAcceptData(double pts, int kind) override;
  void OnDemuxerEvent(int code, intptr_t value, int64_t extra) override;
  bool AcceptsTimestamp(double seconds) override;
  std::optional<double> QueuedAudioSeconds() override;
  std::optional<double> NextSoundTime() override;
  void OnSubtitleTrackChanged() override;
  bool ReplaceQueuedAudio(const uint8_t* data, int size, int sampleRate, int channels,
                          double pts) override;
  bool IsDrained() override;

  // SubtitleInterface
  void PushSubtitle(SubtitleOverlay* overlay) override;
  bool CanAcceptSubtitle() override;
  void OnSubtitleFileEmpty() override;

  // EventTarget: the listener gate's way to the host's listener.
  int OnEvent(int event, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) override;

  // Replaces the host's choice; takes effect at the next Open.
  void SetTrackChoice(TrackChoice c);
  // Every seek lands on its target, not on the key picture before it.
  void SetExactSeek(bool on) { exactSeek = on; }

  // For tests and tools inside the project.
  WorkerSet& Workers() { return *workers; }
  bool IsSupportedFile() const { return anyExtension || IsSupportedPath(path); }
  // Set once at creation, before any operation.
  void SetAnyExtension(bool any) { anyExtension = any; }
  // CreateInstanceParams::audioSampleRate; outside 8000..192000 it is 0.
  void SetFixedSampleRate(int32_t rate) {
    fixedSampleRate = rate >= 8000 && rate <= 192000 ? rate : 0;
  }
  void SetStateEvents(bool on) { stateEvents = on; }
  void SetPictureDetails(bool on) { pictureDetails = on; }
  // CreateInstanceParams::freeRunning: no clock, everything as fast as it decodes.
  void SetFreeRunning(bool on) { freeRunning = on; }
  int PictureWidth() { return Session()->pictureWidth; }
  int PictureHeight() { return Session()->pictureHeight; }
  size_t CanvasSize() { return Session()->canvas.size(); }
  // Pictures the pacing dropped as late in the current session.
  uint32_t PicturesDropped() { return Session()->picturesDropped; }
  int FillAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate, uint32_t* channels,
                double* pts);
  int TakePicture(uint8_t* dst, uint32_t dstSize, int* outWidth, int* outHeight, int* outFormat,
                  double* outPts);
  void ClearQueues();
  size_t QueuedPictures() { return queues.pictures.Count(); }
  size_t PooledBuffers() { return bufferPool.InUseCount() + bufferPool.SpareCount(); }
  size_t QueuedAudioBlocks() { return queues.audio.Count(); }
  size_t PendingOverlays() { return queues.overlays.Count(); }
  const ListenerGate& Gate() const { return gate; }

 private:
  class Operation;

  CFFmpegMediaFile(const char16_t* path, IMediaFileListener* listener, bool audioOnlyPicture);
  ~CFFmpegMediaFile() override;

  void Teardown();
  // Sends an event through the gate, or keeps it for the end of the
  // operation this thread is inside.
  void SendEvent(int event, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0, intptr_t p4 = 0);
  std::shared_ptr<PlaybackSession> Session();
  // True on the clock, Demuxer or subtitle worker thread of this instance.
  bool OnOwnWorkerThread() const;
  // True while a body of an earlier session still runs.
  bool AnyBodyActive() const;
  void WaitBodiesEnd(int timeoutMs) const;
  // Frees what a Close had to leave to a body that was still running.
  void FinishDeferredRelease();
  // With no session open, opens the Demuxer on the file for a look (the
  // caller UnInits it after); false when that cannot be done now. Under opLock.
  bool OpenForProbe();
  // The clock's picture buffer and the picture kept for its repeats, once
  // the clock's body has ended.
  void ReleaseClockPictures(PlaybackSession& s);
  // Gives back the pool's spare pictures and the allocator's free memory,
  // once a Close has emptied the queues.
  void ReleaseSessionMemory();
  void MakeSubtitleWorker(PlaybackSession& s);
  // The styled look (host/styled_choice.cpp): an ASS/SSA file `found`, or
  // with none the embedded ASS/SSA stream, drawn through libass into s.styled.
  // True when the file is drawn so, and no subtitle worker is needed.
  bool UseStyledLook(PlaybackSession& s, const std::u16string& found);
  // A seek was requested and the Demuxer has not carried it out yet.
  bool SeekInFlight() const;
  // OnVideoFrame's and OnVideoBuffer's end: numbers the pool buffer `buffer`
  // among the session's pictures and queues it (a seek in flight drops it
  // back into the pool). On the Demuxer thread.
  void QueuePicture(PlaybackSession& s, uint8_t* buffer, int size, int width, int height,
                    int pixelFormat, double pts);
  // Code 5 from the Demuxer, with the seek number its reading pass began at.
  void OnEndOfStream(uint32_t passSeek);
  // Inside an operation.
  // deliverBy: how long Open's events may wait for a busy listener.
  int DoOpen(std::chrono::steady_clock::time_point* deliverBy = nullptr);
  void DoClose();
  int DoGetPositionEx(int64_t* positionMs, int64_t* durationMs);
  // SetPos and SetPosEx: target in seconds, or in milliseconds when inMs.
  // exact: land on the target itself, not on the key picture before it.
  void DoSeek(int64_t target, bool inMs, bool exact);
  // A session position (media milliseconds) as the host reads it.
  static int64_t HostPositionMs(const PlaybackSession& s, double mediaMs, int64_t durationMs);
  void DoFlushAudio();
  void DoPause();
  // 2049's details (host/picture_details.cpp), on the clock thread.
  void FillPictureDetails(const PictureStamp& stamp, PictureDetails* out);
  // State events (host/state_events.cpp), each a no-op without stateEvents.
  void NoteSeekRequested(PlaybackSession& s);
  void NoteAudioUnit(PlaybackSession& s, uint32_t sampleRate, uint32_t channels);
  void NotePictureTick(PlaybackSession& s);
  void NoteTrackChanged(int kind, int64_t track);
  // Hands the choice's stream numbers and outline to the Demuxer, before Init.
  void ApplyChoiceToDemuxer();
  // The subtitle file the choice shows; empty for none.
  std::u16string ChosenSubtitleFile() const;
  int ListStreams(StreamList* list);
  int SelectTrack(int kind, int64_t track);
  // The subtitle half of a switch while open: a file's worker replaced, or
  // the Demuxer's embedded track switched in place.
  int SwitchSubtitles(const TrackChoice& next);
  // Starts the subtitle worker made for the current choice, at the position.
  void StartSubtitleWorker();

  std::unique_ptr<WorkerSet> workers;
  IMediaFileListener* const listener;  // behind the gate: called only through it
  const std::u16string path;
  const bool audioOnlyPicture;
  bool anyExtension = false;  // CreateInstanceParams::anyExtension; fixed after creation
  int fixedSampleRate = 0;    // CreateInstanceParams::audioSampleRate; fixed after creation
  // CreateInstanceParams::stateEvents; fixed after creation. The rest is
  // host/state_events.cpp's.
  bool stateEvents = false;
  bool pictureDetails = false;  // CreateInstanceParams::pictureDetails; fixed after creation
  // CreateInstanceParams::freeRunning; fixed after creation. Read only by
  // Open, which copies it into each new session and the clock: everything
  // else reads the session's, as the pipeline's parts see only that.
  bool freeRunning = false;
  // A seek waits for its first sound or picture (2056).
  std::atomic<bool> seekLanding{false};
  // Sample rate << 32 | channels of the last unit ReadAudio delivered; 0 none.
  std::atomic<uint64_t> heardFormat{0};
  std::atomic<bool> exactSeek{false};
  std::shared_ptr<void> selfRef;  // the workers' bodies keep the instance alive through it
  // Set once by Create. A host call that may reach the listener holds it, so
  // a DestroyInstance made inside the listener frees the instance only when
  // that call has returned.
  std::weak_ptr<void> weakSelf;

  // Host operations one at a time; see the top of the file.
  std::mutex opLock;
  // A Close is stopping the workers: their own calls give up at once.
  std::atomic<bool> closing{false};
  // Bumped by every Close: an Open whose events closed it returns 0.
  std::atomic<uint32_t> closes{0};
  // Set by Close and DestroyInstance before they wait for the operation
  // lock, cleared by the next opening: an Init in progress gives up.
  std::atomic<bool> openAbandoned{false};
  // The current session; a holder keeps its own (an overrunning body keeps
  // the one it ran for). Replaced only by Open.
  std::mutex sessionLock;
  std::shared_ptr<PlaybackSession> session;  // guarded by sessionLock

  // Orders a seek against the end-of-stream notice, so a notice from before
  // the seek cannot leave the session in the end state after it.
  std::mutex endLock;

  BufferPool bufferPool;  // before the queues, which return buffers to it
  MediaQueues queues{bufferPool};
  ListenerGate gate;
  std::atomic<bool> startNotified{false};  // 2054 once per instance
  PictureDelivery delivery{queues, gate, bufferPool, startNotified, audioOnlyPicture};

  TrackChoice choice;  // guarded by opLock
  LastError lastError;  // Control(kControlGetLastError); its own lock, a leaf

  std::atomic<bool> opened{false};
  std::atomic<bool> demuxerReady{false};
  // Open turned the embedded subtitles off for a subtitle file; a file that
  // yields no cue turns them back on.
  std::atomic<bool> embeddedSubtitlesHeld{false};
  // What a Close left to a body still running; guarded by opLock.
  bool pendingUnInit = false;
  bool pendingClockFree = false;
};

}  // namespace zorvex
