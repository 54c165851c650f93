// SPDX-License-Identifier: LGPL-2.1-or-later
// The IMediaFile operations the host calls on its own threads.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "host/operation.h"
#include "pipeline/video_model.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/saturating.h"
#include "subtitles/presentation/find_external_subtitle.h"
#include "subtitles/presentation/subtitle.h"

namespace zorvex {

namespace {

constexpr char16_t kAcceptedTypes[] =
    u"*.aac,*.ac3,*.amr,*.ape,*.mp3,*.flac,*.midi,*.wav,*.wma,*.ogg,*.amv,*.mkv,*.mod,*.mts,"
    u"*.ogm,*.f4v,*.flv,*.hlv,*.asf,*.avi,*.wm,*.wmp,*.wmv,*.ram,*.rm,*.rmvb,*.rpm,*.rt,*.smi,"
    u"*.dat,*.m1v,*.m2p,*.m2t,*.m2ts,*.m2v,*.mp2v, *.tp,*.tpr,*.ts,*.m4b,*.m4p,*.m4v,*.mp4,"
    u"*.mpeg4,*.3g2,*.3gp,*.3gp2,*.3gpp,*.mov,*.pva,*.dat,*.m1v,*.m2p,*.m2t,*.m2ts,*.m2v,*.mp2v,"
    u"*.pss,*.pva,*.ifo,*.vob,*.divx,*.evo,*.ivm,*.mkv,*.mod,*.mts,*.ogm,*.scm,*.tod,*.vp6,"
    u"*.webm,*.xlmv";
static_assert(sizeof(kAcceptedTypes) / sizeof(char16_t) - 1 == 447);

bool IsListedRate(int rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

int32_t ClampSeekMs(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

bool IsSupportedPath(const std::u16string& path) {
  size_t slash = path.rfind(u'/');
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  std::u16string ext = dot == std::u16string::npos ? name : name.substr(dot + 1);
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return std::u16string_view(kAcceptedTypes).find(ext) != std::u16string_view::npos;
}

int CFFmpegMediaFile::Initialize(int) {
  workers->clock->sink = static_cast<VideoModelInterface*>(this);
  workers->demuxer->listener = static_cast<DemuxerInterface*>(this);
  return 1;
}

bool CFFmpegMediaFile::OnOwnWorkerThread() const {
  const Subtitle* subtitle = workers->subtitle.get();
  return workers->clock->OnClockThread() || workers->demuxer->OnOwnThread() ||
         (subtitle != nullptr && subtitle->OnOwnThread());
}

bool CFFmpegMediaFile::AnyBodyActive() const {
  const Subtitle* subtitle = workers->subtitle.get();
  return workers->clock->BodyActive() || workers->demuxer->BodyActive() ||
         (subtitle != nullptr && subtitle->BodyActive());
}

void CFFmpegMediaFile::WaitBodiesEnd(int timeoutMs) const {
  workers->clock->WaitBodyEnd(timeoutMs);
  workers->demuxer->WaitBodyEnd(timeoutMs);
  if (const Subtitle* subtitle = workers->subtitle.get()) subtitle->WaitBodyEnd(timeoutMs);
}

void CFFmpegMediaFile::FinishDeferredRelease() {
  bool released = false;
  if (pendingUnInit && !workers->demuxer->BodyActive()) {
    workers->demuxer->UnInit();
    pendingUnInit = false;
    released = true;
  }
  if (pendingClockFree && !workers->clock->BodyActive()) {
    ReleaseClockPictures(*Session());
    pendingClockFree = false;
    released = true;
  }
  if (released) ReleaseSessionMemory();
}

void CFFmpegMediaFile::ReleaseClockPictures(PlaybackSession& s) {
  workers->clock->FreeBuffer();
  delivery.ReleaseHeld(s);
  // The letterbox canvas is the clock's too (12 MB at 4K); a closed session
  // is never shown again.
  std::vector<uint8_t>().swap(s.canvas);
}

void CFFmpegMediaFile::ReleaseSessionMemory() {
  // The next session allocates its pictures afresh (few, and at Open, not
  // per picture); until then a closed instance holds none.
  bufferPool.ReleaseSpares();
  ReturnFreeMemory();
}

void CFFmpegMediaFile::MakeSubtitleWorker(PlaybackSession& s) {
  // A second Open replaces the worker of the first (its body has ended).
  workers->subtitle.reset();
  std::u16string found = ChosenSubtitleFile();
  if (UseStyledLook(s, found)) return;
  if (found.empty()) return;
  auto worker = std::make_unique<Subtitle>(std::move(found));
  worker->sink = static_cast<SubtitleInterface*>(this);
  worker->SetKeepAlive(selfRef);
  worker->SetLogOwner(static_cast<DemuxerInterface*>(this));
  workers->subtitle = std::move(worker);
}

int CFFmpegMediaFile::Open() {
  Operation op(*this);
  if (!op) {
    lastError.Set(kErrorListenerThread);
    return 0;
  }
  // From inside a listener call on one of our threads, that thread's body is
  // still on the stack below: restarting the workers under it is refused.
  if (OnOwnWorkerThread()) {
    lastError.Set(kErrorListenerThread);
    return 0;
  }
  auto deliverBy = std::chrono::steady_clock::time_point::max();
  int result = DoOpen(&deliverBy);
  if (result == 1) lastError.Clear();
  const uint32_t closesAfter = closes;
  // The events Open raised go out now; a listener may close us in them.
  op.Release(deliverBy);
  if (result == 1 && (closes != closesAfter || !opened)) result = 0;
  return result;
}

int CFFmpegMediaFile::DoOpen(std::chrono::steady_clock::time_point* deliverBy) {
  if (!IsSupportedFile()) {
    LogMessage(1, u"FFmpegMediaFile::Open: not a supported file type: %s", path.c_str());
    lastError.Set(kErrorExtension);
    return 0;
  }
  // Opening an open instance would re-initialise a running Demuxer.
  if (opened) DoClose();
  CVideoModel& clock = *workers->clock;
  Demuxer& demuxer = *workers->demuxer;
  // A body left running by a Close that gave up waiting may still use the
  // Demuxer, the clock's buffer or the subtitle worker.
  FinishDeferredRelease();
  // A body that a listener's Close left is usually just returning: give it
  // the time a stop gives, no more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  while (AnyBodyActive() && std::chrono::steady_clock::now() < deadline) {
    WaitBodiesEnd(10);
  }
  FinishDeferredRelease();
  if (AnyBodyActive()) {
    // That body may sit in the listener: the refusal does not wait for it
    // past the same bound, and reaches the listener once it returns.
    if (deliverBy != nullptr) *deliverBy = deadline;
    LogMessage(1, u"FFmpegMediaFile::Open: a worker of the previous session is still running");
    lastError.Set(kErrorBusy);
    return 0;
  }
  auto fresh = std::make_shared<PlaybackSession>();
  PlaybackSession& s = *fresh;
  // Published once its shape is set, or as it is when opening fails.
  auto publish = [&] {
    std::lock_guard g(sessionLock);
    session = fresh;
  };
  queues.Clear(false);
  queues.audio.EndFlush();
  opened = true;
  demuxerReady = true;
  ApplyChoiceToDemuxer();
  openAbandoned = false;
  demuxer.openAbandoned = &openAbandoned;
  if (demuxer.Init(path) != 0) {
    lastError.Set(demuxer.openFailure.code, demuxer.openFailure.systemError);
    publish();
    SendEvent(kEventOpenFailed);
    return 0;
  }
  MediaInfo info{};
  demuxer.GetMediaInfo(&info);
  if (demuxer.IsAudioDriven()) s.audioOnly = true;
  if (!s.audioOnly && (info.width == 0 || info.height == 0)) {
    lastError.Set(kErrorPictureSize);
    publish();
    return 0;
  }
  s.frameRate = info.frameRate;
  s.rotation = info.rotation;
  s.look = demuxer.GetPictureLook();
  s.startTime = info.startTime;
  s.startTimeMs = info.startTimeMs;
  // The position starts where the file's time does: 0 to the host.
  s.startSeconds = demuxer.StartSeconds();
  s.position = s.startSeconds;
  s.positionMs = s.startSeconds * 1000.0;
  int w = info.width, h = info.height;
  if (fixedSampleRate != 0) {
    demuxer.SetOutputRate(fixedSampleRate);
  } else if (!IsListedRate(info.sampleRate)) {
    demuxer.SetOutputRate(44100);
  }
  if (info.channels > 2) demuxer.ForceStereoOutput();

  const int outHeight = OutputHeight(w, h);
  if (outHeight != h) {
    h = outHeight;
    if (w > 0 && h > 0) {
      const size_t ySize = static_cast<size_t>(w) * h;
      try {
        s.canvas.assign(ySize * 3 / 2, 128);
      } catch (const std::bad_alloc&) {
        LogMessage(0, u"FFmpegMediaFile::Open: no memory for a %dx%d canvas", w, h);
        lastError.Set(kErrorOutOfMemory, ENOMEM);
        demuxer.UnInit();
        publish();
        SendEvent(kEventOpenFailed);
        return 0;
      }
      std::memset(s.canvas.data(), 0, ySize);
      s.canvasWidth = w;
      s.canvasHeight = h;
    }
  }
  s.pictureWidth = w;
  s.pictureHeight = h;
  clock.SetPictureSize(w, h);
  clock.SetInterval(s.audioOnly && audioOnlyPicture ? 500 : 10);
  s.freeRunning = freeRunning;
  clock.SetFreeRunning(s.freeRunning);
  if (demuxer.HasVideo() && !demuxer.HasAudio()) s.noAudio = true;
  const int fontHeight = static_cast<int>(h / 240.0 * 18.0);
  demuxer.subtitleFontHeight = fontHeight;
  demuxer.subtitleMaxHeight = h;
  MakeSubtitleWorker(s);
  publish();
  clock.Start();
  if (Subtitle* subtitle = workers->subtitle.get()) {
    embeddedSubtitlesHeld = demuxer.subtitlesEnabled.exchange(false);
    subtitle->maxWidth = w;
    subtitle->maxHeight = h;
    subtitle->fontHeight = fontHeight;
    subtitle->outline = demuxer.subtitleOutline.load();
    subtitle->Start();
  }
  demuxer.Start();
  return 1;
}

void CFFmpegMediaFile::Close() {
  openAbandoned = true;  // an Open in progress on another thread gives up
  Operation op(*this);
  if (op) DoClose();
}

void CFFmpegMediaFile::DoClose() {
  CVideoModel& clock = *workers->clock;
  Demuxer& demuxer = *workers->demuxer;
  Subtitle* subtitle = workers->subtitle.get();
  closing = true;
  ++closes;
  opened = false;
  embeddedSubtitlesHeld = false;
  // Ask all three at once, and wake whatever they wait in, then wait for
  // each: at most 5000 ms apiece, never for the thread we are on.
  clock.RequestStop();
  demuxer.RequestStop();
  if (subtitle != nullptr) subtitle->RequestStop();
  gate.Wake();
  clock.Stop();
  demuxer.Stop();
  if (subtitle != nullptr) subtitle->Stop();
  // What a body still uses (the host may be reading the picture in the
  // clock's buffer inside its listener) is freed by the next Open or the
  // destructor, once that body has ended.
  std::shared_ptr<PlaybackSession> s = Session();
  if (clock.BodyActive()) {
    pendingClockFree = true;
  } else {
    ReleaseClockPictures(*s);
  }
  if (demuxer.BodyActive()) {
    pendingUnInit = true;
  } else {
    demuxer.UnInit();
  }
  queues.Clear(false);
  ReleaseSessionMemory();
  s->position = 0.0;
  s->positionMs = 0.0;
  demuxerReady = false;
  // A body that outlived its stop sends nothing after this returns.
  s->closed = true;
  closing = false;
}

void CFFmpegMediaFile::Pause() {
  Operation op(*this);
  if (!op) return;
  const bool wasPlaying = opened && !Session()->paused;
  DoPause();
  if (stateEvents && wasPlaying) SendEvent(kEventPaused);
}

void CFFmpegMediaFile::DoPause() {
  std::shared_ptr<PlaybackSession> s = Session();
  workers->demuxer->SetPaused(true);
  s->paused = true;
  if (!s->audioOnly) workers->clock->SetInterval(500);
  LogMessage(0, u"FFMediaFile Pause");
}

int CFFmpegMediaFile::Resume() {
  Operation op(*this);
  if (!op) return 0;
  std::shared_ptr<PlaybackSession> s = Session();
  const bool wasPaused = opened && s->paused;
  workers->demuxer->SetPaused(false);
  {
    // At the end the last picture repeats at the slow beat, as it did.
    std::lock_guard g(endLock);
    if (!s->audioOnly) workers->clock->SetInterval(s->endOfStream ? 500 : 10);
  }
  s->paused = false;
  s->RestartPacing();
  workers->clock->Wake();
  if (stateEvents && wasPaused) SendEvent(kEventResumed);
  return 1;
}

int CFFmpegMediaFile::GetPosition(int64_t* pos, int64_t* duration) {
  if (pos == nullptr || duration == nullptr) return 0;
  Operation op(*this);
  if (!op) return 0;
  std::shared_ptr<PlaybackSession> s = Session();
  Demuxer& demuxer = *workers->demuxer;
  // Without an open input GetDuration writes the log line (once).
  const int64_t durationMs = demuxer.IsOpened() ? demuxer.GetDurationMs() : 0;
  *pos = HostPositionMs(*s, s->position.load() * 1000.0, durationMs) / 1000;
  *duration = demuxer.GetDuration() - 1;
  return 1;
}

int CFFmpegMediaFile::GetPositionEx(int64_t* pos, int64_t* duration) {
  Operation op(*this);
  if (!op) return 0;
  return DoGetPositionEx(pos, duration);
}

int CFFmpegMediaFile::DoGetPositionEx(int64_t* pos, int64_t* duration) {
  if (pos == nullptr || duration == nullptr) return 0;
  std::shared_ptr<PlaybackSession> s = Session();
  const int64_t durationMs = workers->demuxer->GetDurationMs();
  *pos = HostPositionMs(*s, s->positionMs.load(), durationMs);
  *duration = durationMs - 1;
  return 1;
}

int64_t CFFmpegMediaFile::HostPositionMs(const PlaybackSession& s, double mediaMs,
                                         int64_t durationMs) {
  // From the container's start, never before it nor past the end: sound
  // primed before the first picture, or a last unit reaching past the
  // duration, would read as a position the host cannot seek to. The end is
  // the duration the host is told (one less than the file's).
  double ms = mediaMs - s.startSeconds * 1000.0;
  if (durationMs > 0) ms = std::min(ms, static_cast<double>(durationMs - 1));
  return std::max<int64_t>(SaturatingFromDouble(ms), 0);
}

int CFFmpegMediaFile::SetPos(int64_t seconds) {
  Operation op(*this);
  if (!op) return 0;
  DoSeek(seconds, false, exactSeek);
  LogMessage(0, u"FFmpegMediaFile::SetPos:, llNewPos=%lld", seconds);
  return 1;
}

int CFFmpegMediaFile::SetPosEx(int64_t milliseconds) {
  Operation op(*this);
  if (!op) return 0;
  DoSeek(milliseconds, true, exactSeek);
  LogMessage(0, u"FFmpegMediaFile::SetPosEx:, llNewPos=%lld", milliseconds);
  return 1;
}

void CFFmpegMediaFile::DoSeek(int64_t target, bool inMs, bool exact) {
  std::shared_ptr<PlaybackSession> s = Session();
  Demuxer& demuxer = *workers->demuxer;
  // Everything in milliseconds from the container's start, clamped to the
  // file: no host value can wrap, and a target at or past the end ends the
  // stream rather than landing on the last key picture (which may be the
  // first one).
  const int64_t durationMs = demuxer.IsOpened() ? demuxer.GetDurationMs() : 0;
  int64_t targetMs = std::max<int64_t>(inMs ? target : SaturatingMul(target, 1000), 0);
  const bool toEnd = durationMs > 0 && targetMs >= durationMs;
  if (durationMs > 0) targetMs = std::min(targetMs, durationMs);
  const int64_t currentMs = HostPositionMs(*s, s->positionMs.load(), durationMs);
  if (targetMs == 0) demuxer.ResetVideoClock();
  std::lock_guard g(endLock);
  // Emptied once the request is published, so nothing from before the seek
  // can slip in behind, and before the Demuxer can carry it out, so nothing
  // of the landing is thrown away; the emptying starts a new generation, so
  // a picture or audio unit on its way to the host cannot set the times
  // below back to before the seek.
  // Both positions read the target until the landing's first picture or
  // sound; nothing of the old position stays to pace the new pictures
  // against (a backward seek would drop them all as late). Reset with the
  // emptying, before the Demuxer can carry the seek out: it drops sound
  // older than the picture on screen, and the old picture's time would
  // throw away the landing's sound up to it.
  const double landing = s->startSeconds + static_cast<double>(targetMs) / 1000.0;
  auto emptied = [&] {
    if (!s->audioOnly) queues.pictures.Clear();
    queues.audio.Clear();
    s->position = landing;
    s->positionMs = landing * 1000.0;
    s->audioFlowing = false;
    s->lastPictureTime = 0.0;
  };
  if (toEnd) {
    demuxer.RequestSeekToEnd(emptied);
  } else {
    // Whole seconds too go by the millisecond position: a byte seek moves by
    // the distance, and the position cut to seconds made it up to 1 s short.
    demuxer.RequestSeekMs(targetMs, currentMs, exact, emptied);
  }
  if (Subtitle* subtitle = workers->subtitle.get()) {
    // The worker's overlays are emptied inside its request: one drawn for
    // the new position right after it is not thrown away.
    subtitle->RequestSeek(ClampSeekMs(targetMs), [&] { queues.overlays.Clear(); });
  } else {
    queues.overlays.Clear();
  }
  // After the emptying: the embedded text cue covering the landing point is
  // drawn again, as the subtitle worker does for a file's cue.
  demuxer.RequestEmbeddedCueAt(targetMs);
  NoteSeekRequested(*s);
  s->RestartPacing();
  s->ForgetSoundPacing();
  s->endAnnounced = false;
  if (s->endOfStream.exchange(false) && !s->audioOnly && !s->paused) {
    workers->clock->SetInterval(10);
  }
  workers->clock->Wake();
}

bool CFFmpegMediaFile::IsAudioOnly() {
  Operation op(*this);
  if (!op) return false;
  return workers->demuxer->IsAudioDriven();
}

bool CFFmpegMediaFile::OpenForProbe() {
  if (OnOwnWorkerThread()) {  // the Demuxer may still be on this stack
    lastError.Set(kErrorListenerThread);
    return false;
  }
  FinishDeferredRelease();
  Demuxer& demuxer = *workers->demuxer;
  if (demuxer.BodyActive()) {
    lastError.Set(kErrorBusy);
    return false;
  }
  ApplyChoiceToDemuxer();
  openAbandoned = false;
  demuxer.openAbandoned = &openAbandoned;
  if (demuxer.Init(path) != 0) {
    lastError.Set(demuxer.openFailure.code, demuxer.openFailure.systemError);
    demuxer.UnInit();
    return false;
  }
  return true;
}

int CFFmpegMediaFile::QueryFileInfo(int, int* audioOnlyOut, FileInfo* info) {
  if (info == nullptr) return 0;
  if (!IsSupportedFile()) {
    lastError.Set(kErrorExtension);
    return 0;
  }
  Operation op(*this);
  if (!op) {
    lastError.Set(kErrorListenerThread);
    return 0;
  }
  Demuxer& demuxer = *workers->demuxer;
  const bool ready = demuxerReady;
  if (!ready && !OpenForProbe()) return 0;
  std::shared_ptr<PlaybackSession> s = Session();
  MediaInfo media{};
  demuxer.GetMediaInfo(&media);
  if (demuxer.IsAudioDriven()) s->audioOnly = true;
  int result = 0;
  if (s->audioOnly) {
    if (audioOnlyOut != nullptr) *audioOnlyOut = 1;
    demuxer.GetFileInfo(info);
    result = 1;
  } else if (media.width != 0 && media.height != 0) {
    if (audioOnlyOut != nullptr) *audioOnlyOut = 0;
    demuxer.GetFileInfo(info);
    s->rotation = media.rotation;
    result = 1;
  } else {
    lastError.Set(kErrorPictureSize);
  }
  if (!ready) demuxer.UnInit();
  return result;
}

int CFFmpegMediaFile::Control(int command, int64_t param1, int64_t param2) {
  switch (command) {
    case 100:
      FlushAudio();
      return 1;
    case 101:
      GetPositionEx(reinterpret_cast<int64_t*>(static_cast<intptr_t>(param1)),
                    reinterpret_cast<int64_t*>(static_cast<intptr_t>(param2)));
      return 1;
    case 102:
      SetPosEx(param1);
      return 1;
    case 103:
      if (auto* out = reinterpret_cast<int64_t*>(static_cast<intptr_t>(param1))) {
        *out = Session()->rotation;
      }
      return 1;
    case kControlListStreams:
      return ListStreams(reinterpret_cast<StreamList*>(static_cast<intptr_t>(param1)));
    case kControlSelectTrack:
      return SelectTrack(static_cast<int>(param1), param2);
    case kControlGetLastError:
      lastError.CopyTo(reinterpret_cast<ErrorInfo*>(static_cast<intptr_t>(param1)));
      return 1;
    case kControlSeekExact: {
      Operation op(*this);
      if (!op) return 0;
      DoSeek(param1, true, true);
      LogMessage(0, u"FFmpegMediaFile::SetPosEx:, llNewPos=%lld", param1);
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace zorvex
