// The IMediaFile operations the host calls on its own thread.
#include <cstring>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "pipeline/video_model.h"
#include "runtime/log.h"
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

// Waits for a body that overran its stop, unless it runs on this very thread.
template <class Worker>
void AwaitBody(const Worker& worker) {
  while (worker.BodyActive() && !worker.WaitBodyEnd(1000)) {
  }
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

void CFFmpegMediaFile::FinishPendingUnInit() {
  Demuxer& demuxer = *workers->demuxer;
  if (demuxer.OnOwnThread()) return;
  AwaitBody(demuxer);
  if (pendingUnInit) {
    demuxer.UnInit();
    pendingUnInit = false;
  }
}

bool CFFmpegMediaFile::OnOwnWorkerThread() const {
  const Subtitle* subtitle = workers->subtitle.get();
  return workers->clock->OnClockThread() || workers->demuxer->OnOwnThread() ||
         (subtitle != nullptr && subtitle->OnOwnThread());
}

int CFFmpegMediaFile::Open() {
  const std::shared_ptr<void> keep = weakSelf.lock();
  if (!IsSupportedFile()) return 0;
  // From inside a listener call on one of our threads, that thread's body is
  // still on the stack below: restarting the workers under it is refused.
  if (OnOwnWorkerThread()) return 0;
  // Opening an open instance would re-initialise a running Demuxer.
  if (opened) Close();
  CVideoModel& clock = *workers->clock;
  Demuxer& demuxer = *workers->demuxer;
  clock.Stop();
  // A body left running by a Close from inside a listener call ends first.
  if (!clock.OnClockThread()) AwaitBody(clock);
  FinishPendingUnInit();
  opened = true;
  demuxerReady = true;
  pacedCount = 0;
  pacingStart = 0;
  if (demuxer.Init(path) != 0) {
    SendEvent(kEventOpenFailed);
    return 0;
  }
  MediaInfo info{};
  demuxer.GetMediaInfo(&info);
  if (IsAudioOnly()) audioOnly = true;
  if (!audioOnly && (info.width == 0 || info.height == 0)) return 0;
  frameRate = info.frameRate;
  rotation = info.rotation;
  startTime = info.startTime;
  startTimeMs = info.startTimeMs;
  int w = info.width, h = info.height;
  if (!IsListedRate(info.sampleRate)) demuxer.SetOutputRate(44100);
  if (info.channels > 2) demuxer.ForceStereoOutput();

  canvas.clear();
  canvas.shrink_to_fit();
  canvasWidth = canvasHeight = 0;
  const int outHeight = OutputHeight(w, h);
  if (outHeight != h) {
    h = outHeight;
    if (w > 0 && h > 0) {
      const size_t ySize = static_cast<size_t>(w) * h;
      canvas.assign(ySize * 3 / 2, 128);
      std::memset(canvas.data(), 0, ySize);
      canvasWidth = w;
      canvasHeight = h;
    }
  }
  pictureWidth = w;
  pictureHeight = h;
  clock.SetPictureSize(w, h);
  // The clock's buffer is new: there is no last picture to repeat in it.
  lastPictureSize = 0;
  if (audioOnly && audioOnlyPicture) SetClockInterval(500);
  clock.Start();
  if (demuxer.HasVideo() && !demuxer.HasAudio()) {
    noAudio = true;
    wallClockBase = 0.0;
  }
  const int fontHeight = static_cast<int>(h / 240.0 * 18.0);
  demuxer.subtitleFontHeight = fontHeight;
  FindExternalSubtitle();
  if (Subtitle* subtitle = workers->subtitle.get()) {
    demuxer.subtitlesEnabled = false;
    subtitle->maxWidth = w;
    subtitle->fontHeight = fontHeight;
    subtitle->Start();
  }
  demuxer.Start();
  return 1;
}

void CFFmpegMediaFile::Close() {
  const std::shared_ptr<void> keep = weakSelf.lock();
  CVideoModel& clock = *workers->clock;
  Demuxer& demuxer = *workers->demuxer;
  const bool onClock = clock.OnClockThread();
  clock.Stop();
  if (!onClock) {
    AwaitBody(clock);
    clock.FreeBuffer();
  }
  // Inside a listener call on the clock thread the host may still read the
  // picture in the clock's buffer; the next Open or the destructor frees it.
  const bool onDemuxer = demuxer.OnOwnThread();
  demuxer.Stop();
  if (onDemuxer) {
    pendingUnInit = true;  // the body is still on the stack below us
  } else {
    AwaitBody(demuxer);
    demuxer.UnInit();
  }
  if (Subtitle* subtitle = workers->subtitle.get()) {
    const bool onSubtitle = subtitle->OnOwnThread();
    subtitle->Stop();
    if (!onSubtitle) AwaitBody(*subtitle);
  }
  ClearQueues();
  if (!onClock) {
    canvas.clear();
    canvas.shrink_to_fit();
    canvasWidth = canvasHeight = 0;
  }
  opened = false;
  position = 0.0;
  positionMs = 0.0;
  demuxerReady = false;
  picturesReceived = 0;
}

void CFFmpegMediaFile::Pause() {
  workers->demuxer->SetPaused(true);
  paused = true;
  if (!audioOnly) SetClockInterval(500);
  LogMessage(0, u"FFMediaFile Pause");
}

int CFFmpegMediaFile::Resume() {
  workers->demuxer->SetPaused(false);
  if (!audioOnly) SetClockInterval(10);
  paused = false;
  pacedCount = 0;
  pacingStart = 0;
  wallClockBase = 0.0;
  return 1;
}

int CFFmpegMediaFile::GetPosition(int64_t* pos, int64_t* duration) {
  if (pos == nullptr || duration == nullptr) return 0;
  int64_t p = static_cast<int64_t>(position.load());
  if (startTime > 0) p -= startTime;
  *pos = p;
  *duration = static_cast<int32_t>(workers->demuxer->GetDuration() - 1);
  return 1;
}

int CFFmpegMediaFile::GetPositionEx(int64_t* pos, int64_t* duration) {
  if (pos == nullptr || duration == nullptr) return 0;
  int64_t p = static_cast<int64_t>(positionMs.load());
  if (startTimeMs > 0) p -= startTimeMs;
  *pos = p;
  *duration = static_cast<int32_t>(workers->demuxer->GetDurationMs() - 1);
  return 1;
}

int CFFmpegMediaFile::SetPos(int64_t seconds) {
  Seek(seconds, false);
  LogMessage(0, u"FFmpegMediaFile::SetPos:, llNewPos=%lld", seconds);
  return 1;
}

int CFFmpegMediaFile::SetPosEx(int64_t milliseconds) {
  Seek(milliseconds, true);
  LogMessage(0, u"FFmpegMediaFile::SetPosEx:, llNewPos=%lld", milliseconds);
  return 1;
}

void CFFmpegMediaFile::Seek(int64_t target, bool inMs) {
  // Seconds move `position`, milliseconds `positionMs`; the other stays.
  std::atomic<double>& pos = inMs ? positionMs : position;
  const int64_t start = inMs ? startTimeMs.load() : startTime.load();
  int64_t current = static_cast<int64_t>(pos.load());
  if (start > 0) {
    current -= start;
    pos = static_cast<double>(start + target);
  } else {
    pos = static_cast<double>(target);
  }
  Demuxer& demuxer = *workers->demuxer;
  if (target == 0) demuxer.ResetVideoClock();
  std::lock_guard g(endLock);
  if (inMs) {
    demuxer.RequestSeekMs(target, current);
  } else {
    demuxer.RequestSeek(target, current);
  }
  if (Subtitle* subtitle = workers->subtitle.get()) {
    subtitle->RequestSeek(static_cast<int32_t>(inMs ? target : target * 1000));
  }
  // After the requests: nothing from before the seek can slip in behind.
  ClearQueues();
  pacedCount = 0;
  pacingStart = 0;
  wallClockBase = 0.0;
  lastPictureTime = 0.0;
  if (endOfStream.exchange(false) && !audioOnly && !paused) SetClockInterval(10);
}

bool CFFmpegMediaFile::IsAudioOnly() { return workers->demuxer->IsAudioDriven(); }

int CFFmpegMediaFile::QueryFileInfo(int, int* audioOnlyOut, FileInfo* info) {
  const std::shared_ptr<void> keep = weakSelf.lock();
  if (!IsSupportedFile() || info == nullptr) return 0;
  Demuxer& demuxer = *workers->demuxer;
  const bool ready = demuxerReady;
  if (!ready) {
    if (OnOwnWorkerThread()) return 0;  // the Demuxer may still be on this stack
    FinishPendingUnInit();
    if (demuxer.Init(path) != 0) {
      demuxer.UnInit();
      return 0;
    }
  }
  MediaInfo media{};
  demuxer.GetMediaInfo(&media);
  if (IsAudioOnly()) audioOnly = true;
  int result = 0;
  if (audioOnly) {
    if (audioOnlyOut != nullptr) *audioOnlyOut = 1;
    demuxer.GetFileInfo(info);
    result = 1;
  } else if (media.width != 0 && media.height != 0) {
    if (audioOnlyOut != nullptr) *audioOnlyOut = 0;
    demuxer.GetFileInfo(info);
    rotation = media.rotation;
    result = 1;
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
      if (auto* out = reinterpret_cast<int64_t*>(static_cast<intptr_t>(param1))) *out = rotation;
      return 1;
    default:
      return 0;
  }
}

}  // namespace zorvex
