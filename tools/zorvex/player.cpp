// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/player.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zorvex/IMediaFile.h"
#include "host/ffmpeg_media_file.h"
#include "runtime/text_codec.h"
#include "tools/zorvex/library.h"
#include "tools/zorvex/rotate.h"
#include "tools/zorvex/streams.h"
#include "tools/zorvex/text.h"
#include "tools/zorvex/writers.h"
#ifdef ZORVEX_TOOL_WINDOW
#include "tools/zorvex/window.h"
#endif

namespace zorvex::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kAudioUnit = std::chrono::milliseconds(20);
constexpr auto kHostTick = std::chrono::milliseconds(10);
constexpr size_t kAudioBufferBytes = 7680;  // what the header asks a host to provide
constexpr size_t kKeptLogLines = 64;

// Set by SIGINT or SIGTERM; playback then ends as at --duration-ms.
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void OnInterrupt(int signal) { interruptedBy = signal; }

// The handler is reset by its first call, so a second Ctrl-C ends the tool at once.
void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string FormatTime(int64_t ms) {
  if (ms < 0) return "--:--.-";
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld.%lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10));
  return text;
}

struct LogLine {
  int level;
  std::string text;
};

// What the listener collected, read by the host thread.
struct PendingSnapshot {
  std::string path;
  std::vector<uint8_t> picture;
  int width, height;
};

// The host's listener. Calls come from library threads one at a time; the
// only call back into the instance is GetPositionEx, which reads atomics, and
// never for 2053 or 2055: those can come while the input is not open, when
// asking for the duration writes a log line whose event would wait for the
// lock the library holds for this very call.
class Listener : public IMediaFileListener {
 public:
  Listener(const std::vector<Snapshot>& snapshots, const Clock::time_point* openStart)
      : openStart_(openStart), wanted_(snapshots) {}

  FILE* events = nullptr;
  Y4mWriter* y4m = nullptr;
  int frameRateNum = 0, frameRateDen = 0;  // the played video stream's, for the Y4M header
#ifdef ZORVEX_TOOL_WINDOW
  Window* window = nullptr;
#endif

  std::atomic<bool> ended{false};
  std::atomic<bool> openFailed{false};
  std::atomic<int64_t> pictures{0};
  std::atomic<int64_t> lastPositionMs{0};
  std::atomic<int64_t> rotationCode{0};

  int OnEvent(IMediaFile* sender, int event, intptr_t param1, intptr_t, intptr_t param3,
              intptr_t) override {
    int64_t t = MsSince(*openStart_);
    switch (event) {
      case kEventPicture:
        OnPicture(sender, t, reinterpret_cast<const PictureInfo*>(param1));
        break;
      case kEventLog:
        OnLog(t, static_cast<int>(param1), reinterpret_cast<const char16_t*>(param3));
        break;
      case kEventOpenFailed:
        openFailed = true;
        Emit(t, event, lastPositionMs.load());
        break;
      case kEventPlaybackStarted:
        started_ = true;
        // The rotation is the file's; the stand-in before 2054 is upright.
        sender->Control(103, reinterpret_cast<intptr_t>(&rotation_), 0);
        rotationCode = rotation_;
        Emit(t, event, Position(sender));
        break;
      case kEventEndOfStream:
        Emit(t, event, Position(sender));
        ended = true;
        break;
      default:
        Emit(t, event, lastPositionMs.load());
        break;
    }
    return 0;
  }

  std::vector<std::pair<int, std::string>> LogPairs() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::pair<int, std::string>> out;
    for (const LogLine& line : logs_) out.emplace_back(line.level, line.text);
    return out;
  }

  std::vector<PendingSnapshot> TakeSnapshots() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<PendingSnapshot> out;
    out.swap(taken_);
    return out;
  }

  std::vector<Snapshot> MissedSnapshots() {
    std::lock_guard<std::mutex> guard(lock_);
    return wanted_;
  }

 private:
  int64_t Position(IMediaFile* sender) {
    int64_t pos = 0, duration = 0;
    if (sender->GetPositionEx(&pos, &duration)) lastPositionMs = pos;
    return lastPositionMs.load();
  }

  void Emit(int64_t t, int event, int64_t pos) {
    if (events == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(events, "{\"t_ms\":%lld,\"event\":%d,\"pos_ms\":%lld}\n",
                 static_cast<long long>(t), event, static_cast<long long>(pos));
  }

  void OnLog(int64_t t, int level, const char16_t* text16) {
    std::string text = Utf16ToUtf8(text16);
    std::lock_guard<std::mutex> guard(lock_);
    if (events != nullptr) {
      std::fprintf(events, "{\"t_ms\":%lld,\"event\":%d,\"level\":%d,\"text\":%s}\n",
                   static_cast<long long>(t), kEventLog, level, JsonString(text).c_str());
    }
    logs_.push_back({level, std::move(text)});
    if (logs_.size() > kKeptLogLines) logs_.pop_front();
  }

  // The CRC of a picture equal to the last one is the last CRC: a repeat
  // (paused, at the end) costs a comparison, not a CRC. Byte equality, since
  // the library reuses its buffers: the same pointer can carry a new picture.
  uint32_t PictureCrc(const PictureInfo* info) {
    const size_t size = static_cast<size_t>(info->size > 0 ? info->size : 0);
    if (info->data == nullptr) return 0;
    if (haveLast_ && last_.size() == size && std::memcmp(last_.data(), info->data, size) == 0) {
      return lastCrc_;
    }
    last_.assign(info->data, info->data + size);
    lastCrc_ = Crc32(info->data, size);
    haveLast_ = true;
    return lastCrc_;
  }

  void OnPicture(IMediaFile* sender, int64_t t, const PictureInfo* info) {
    ++pictures;
    int64_t pos = Position(sender);
    if (info == nullptr) return;
    bool whole = info->data != nullptr && info->width > 0 && info->height > 0 &&
                 info->size == info->width * info->height * 3 / 2;
    std::lock_guard<std::mutex> guard(lock_);
    if (events != nullptr) {
      std::fprintf(events,
                   "{\"t_ms\":%lld,\"event\":%d,\"pos_ms\":%lld,\"width\":%d,\"height\":%d,"
                   "\"size\":%d,\"color_format\":%d,\"crc32\":\"%08x\"}\n",
                   static_cast<long long>(t), kEventPicture, static_cast<long long>(pos),
                   info->width, info->height, info->size, info->colorFormat, PictureCrc(info));
    }
    if (!whole) return;
    // What the tool shows and writes is upright; the events describe what came.
    const uint8_t* shown = info->data;
    int width = info->width, height = info->height;
    if (rotation_ != 0 && (width % 2) == 0 && (height % 2) == 0) {
      RotateI420(info->data, info->width, info->height, rotation_, &turned_, &width, &height);
      shown = turned_.data();
    }
    const int size = width * height * 3 / 2;
#ifdef ZORVEX_TOOL_WINDOW
    if (window != nullptr) window->Picture(shown, width, height);
#endif
    // Until 2054 the pictures are the library's stand-in, not the file's.
    if (!started_) return;
    if (y4m != nullptr) {
      y4m->Begin(width, height, frameRateNum, frameRateDen);
      y4m->Write(shown, size, width, height);
      std::string failure;
      if (y4m->TakeFailure(&failure)) PrintError("cannot write " + failure + "; the Y4M stops here");
    }
    for (auto it = wanted_.begin(); it != wanted_.end();) {
      if (pos < it->atMs) {
        ++it;
        continue;
      }
      taken_.push_back({it->path, {shown, shown + size}, width, height});
      it = wanted_.erase(it);
    }
  }

  const Clock::time_point* openStart_;
  // Only the listener's calls, one at a time, touch these.
  bool started_ = false;
  int64_t rotation_ = 0;
  std::vector<uint8_t> turned_;  // the upright copy of a rotated picture
  std::vector<uint8_t> last_;    // the last picture, to spot a repeat
  uint32_t lastCrc_ = 0;
  bool haveLast_ = false;

  std::mutex lock_;  // guards the events file, the log lines and the snapshots
  std::deque<LogLine> logs_;
  std::vector<Snapshot> wanted_;
  std::vector<PendingSnapshot> taken_;
};

// Pulls the sound. Headless, one 20 ms unit at each deadline of a fixed
// schedule, as an audio device asks for data (a late wake-up does not shift
// later deadlines), and the sound is discarded. With a window, the first
// unit opens its audio device, which from then on pulls at its own pace;
// when none opens, the fixed schedule goes on and the pictures follow the
// wall clock.
class AudioPump {
 public:
  // fast: pulls as fast as the library decodes (--fast), trying again 5 ms
  // after a pull that found nothing (the library keeps up to 10 s waiting).
  AudioPump(IMediaFile* media, WavWriter* wav, bool fast = false)
      : media_(media), wav_(wav), fast_(fast) {}
#ifdef ZORVEX_TOOL_WINDOW
  Window* window = nullptr;
#endif

  void Start() {
    thread_ = std::thread([this] { fast_ ? RunFast() : Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
#ifdef ZORVEX_TOOL_WINDOW
    if (window != nullptr) window->CloseAudio();  // no pull after Stop
#endif
  }
  ~AudioPump() { Stop(); }

  int64_t pulledMs() const { return pulledUs_.load() / 1000; }

 private:
  // One unit from the library, counted and written to the WAV. The pump's
  // thread calls it, or the device's once it runs: never both at once.
  bool Pull(uint8_t* data, uint32_t* bytes, uint32_t* rate, uint32_t* channels) {
    *bytes = *rate = *channels = 0;
    int got = media_->ReadAudio(data, bytes, rate, channels, 0, 0);
    if (got <= 0 || *bytes == 0 || *bytes > kAudioBufferBytes || *rate == 0 || *channels == 0) {
      return false;
    }
    if (wav_ != nullptr) {
      wav_->Write(data, *bytes, *rate, *channels);
      std::string failure;
      if (wav_->TakeFailure(&failure)) PrintError("cannot write " + failure + "; the WAV stops here");
    }
    pulledUs_ += static_cast<int64_t>(*bytes) * 1000000 / (*rate * *channels * 2);
    return true;
  }

  void RunFast() {
    std::vector<uint8_t> buffer(kAudioBufferBytes);
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
      guard.unlock();
      uint32_t bytes = 0, rate = 0, channels = 0;
      const bool got = Pull(buffer.data(), &bytes, &rate, &channels);
      guard.lock();
      if (!got) wake_.wait_for(guard, std::chrono::milliseconds(5), [this] { return stop_; });
    }
  }

  void Run() {
    std::vector<uint8_t> buffer(kAudioBufferBytes);
    auto deadline = Clock::now();
    bool deviceRuns = false;
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
      deadline += kAudioUnit;
      if (wake_.wait_until(guard, deadline, [this] { return stop_; })) break;
      guard.unlock();
#ifdef ZORVEX_TOOL_WINDOW
      if (deviceRuns) {
        // The device pulls; a unit of another rate or channel count needs a
        // device of its own.
        std::string error;
        if (window->AudioFormatChanged() && !window->ReopenAudio(&error)) {
          PrintError("no audio device for the new format (" + error +
                     "); the pictures play by the wall clock");
          deviceRuns = false;
        }
        guard.lock();
        continue;
      }
#endif
      uint32_t bytes = 0, rate = 0, channels = 0;
      if (Pull(buffer.data(), &bytes, &rate, &channels)) {
#ifdef ZORVEX_TOOL_WINDOW
        if (window != nullptr && !deviceTried_) {
          deviceTried_ = true;
          std::string error;
          deviceRuns = window->OpenAudio(
              buffer.data(), bytes, rate, channels,
              [this](uint8_t* d, uint32_t* b, uint32_t* r, uint32_t* c) { return Pull(d, b, r, c); },
              &error);
          if (!deviceRuns) {
            PrintError("no audio device (" + error + "); the pictures play by the wall clock");
          }
        }
#endif
      }
      // A host stalled for long restarts its schedule, like a device after an underrun.
      if (Clock::now() - deadline > std::chrono::milliseconds(200)) deadline = Clock::now();
      guard.lock();
    }
  }

  IMediaFile* media_;
  WavWriter* wav_;
  const bool fast_;
  bool deviceTried_ = false;  // the pump's thread only
  std::thread thread_;
  std::mutex lock_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<int64_t> pulledUs_{0};
};

void TakeSnapshots(Listener& listener, bool* ok) {
  for (PendingSnapshot& shot : listener.TakeSnapshots()) {
    std::string error;
    if (!WritePng(shot.path, shot.picture.data(), shot.width, shot.height, &error)) {
      PrintError("snapshot " + error);
      *ok = false;
    }
  }
}

class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {}

  void Update(IMediaFile* media, const Listener& listener, const AudioPump& audio,
              bool force = false) {
    if (quiet_) return;
    auto now = Clock::now();
    auto every = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
    if (!force && now - last_ < every) return;
    last_ = now;
    int64_t pos = 0, duration = 0;
    if (!media->GetPositionEx(&pos, &duration)) pos = duration = -1;
    std::fprintf(stderr, "%szorvex: %s / %s  pictures %lld  audio %.2f s%s", terminal_ ? "\r" : "",
                 FormatTime(pos).c_str(), FormatTime(duration).c_str(),
                 static_cast<long long>(listener.pictures.load()), audio.pulledMs() / 1000.0,
                 terminal_ ? "\x1b[K" : "\n");
    std::fflush(stderr);
    shown_ = true;
  }
  void End() {
    if (!quiet_ && terminal_ && shown_) std::fputc('\n', stderr);
  }

 private:
  bool quiet_, terminal_;
  bool shown_ = false;
  Clock::time_point last_{};
};

#ifdef ZORVEX_TOOL_WINDOW
// The window's a and s keys: the next audio track (after the last, the
// first), or the next subtitle track (after the last, none; after none, the
// first).
std::string CycleTrack(IMediaFile* media, int kind) {
  ::StreamList list{};
  list.size = sizeof list;
  media->Control(kControlListStreams, reinterpret_cast<intptr_t>(&list), 0);
  int tracks = 0, playing = 0;
  for (int i = 0; i < list.count; ++i) {
    const ::StreamEntry& e = list.entries[i];
    if (e.kind != kind || e.index <= 0) continue;
    ++tracks;
    if ((e.flags & kStreamPlays) != 0) playing = e.index;
  }
  const char* what = kind == kStreamAudio ? "audio" : "subtitles";
  if (tracks == 0) return std::string(what) + ": the file has no other track";
  int next = playing + 1;
  if (next > tracks) next = kind == kStreamAudio ? 1 : -1;
  media->Control(kControlSelectTrack, kind, next);
  std::fprintf(stderr, "\n%s: %s\n", what,
               next < 0 ? "none" : ("track " + std::to_string(next)).c_str());
  if (next < 0) return std::string(what) + ": none";
  // Language and title, as the list names them.
  std::string message = std::string(what) + ": track " + std::to_string(next);
  for (int i = 0; i < list.count; ++i) {
    const ::StreamEntry& e = list.entries[i];
    if (e.kind != kind || e.index != next) continue;
    const std::string language(e.language, strnlen(e.language, sizeof e.language));
    const std::string title(e.title, strnlen(e.title, sizeof e.title));
    if (!language.empty()) message += " [" + language + "]";
    if (!title.empty()) message += " " + title;
  }
  return message;
}
#endif

}  // namespace

void PrintError(const std::string& message) {
  std::fprintf(stderr, "zorvex: %s\n", message.c_str());
}

bool CheckMediaFile(const std::string& path, Failure* failure) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  Failure found;
  if (ec || !std::filesystem::exists(status)) {
    found = {"not_found", "no such file: " + path};
  } else if (!std::filesystem::is_regular_file(status)) {
    found = {"not_a_regular_file", "not a regular file: " + path};
  } else {
    return true;
  }
  PrintError(found.message);
  if (failure != nullptr) *failure = found;
  return false;
}

Failure DescribeFailure(const std::string& path,
                        const std::vector<std::pair<int, std::string>>& logs) {
  if (!IsSupportedPath(PathToUtf16(path))) {
    return {"extension_not_accepted",
            "the library does not accept this extension (see \"Accepted files\" in the README)"};
  }
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == 0 && !ec) return {"empty_file", "the file is empty"};
  StreamListing listing = ListStreams(path);
  if (!listing.opened) {
    return {"not_media", "FFmpeg cannot read it as media (" + listing.error + ")"};
  }
  bool playable = false;
  for (const StreamEntry& stream : listing.streams) {
    playable = playable || stream.kind == "video" || stream.kind == "audio";
  }
  if (!playable) return {"no_playable_stream", "it has no audio or video stream"};
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    if (it->first == 0 && !it->second.empty()) return {"cannot_play", it->second};
  }
  return {"cannot_play", "the library found neither a picture size nor audio it can decode"};
}

// A window opens when asked for, or by default where there is a display and
// no output file is asked for; --headless never opens one.
bool WantsWindow(const PlayOptions& options) {
  if (options.window) return true;
  if (options.headless || options.fast) return false;
  const bool outputs = !options.eventsPath.empty() || !options.wavPath.empty() ||
                       !options.y4mPath.empty() || !options.snapshots.empty();
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return !outputs && (set("DISPLAY") || set("WAYLAND_DISPLAY"));
}

int RunPlay(const PlayOptions& given) {
  PlayOptions options = given;
  if (options.media.empty()) options.media = DefaultSample();
  if (!CheckMediaFile(options.media)) return kExitFailed;
#ifndef ZORVEX_TOOL_WINDOW
  if (options.window) {
    PrintError("--window is not available: this zorvex was built without SDL2");
    return kExitUsage;
  }
#endif

  std::string error;
  Library library;
  if (!library.Load(options.library, &error)) {
    PrintError(error);
    return kExitFailed;
  }

  // Output files first, so a bad path fails before playback.
  std::unique_ptr<FILE, int (*)(FILE*)> events(nullptr, &std::fclose);
  if (!options.eventsPath.empty()) {
    events.reset(std::fopen(options.eventsPath.c_str(), "w"));
    if (!events) {
      PrintError("cannot write " + options.eventsPath + ": " + std::strerror(errno));
      return kExitFailed;
    }
  }
  WavWriter wav;
  Y4mWriter y4m;
  if ((!options.wavPath.empty() && !wav.Open(options.wavPath, &error)) ||
      (!options.y4mPath.empty() && !y4m.Open(options.y4mPath, &error))) {
    PrintError("cannot write " + error);
    return kExitFailed;
  }

#ifdef ZORVEX_TOOL_WINDOW
  std::unique_ptr<Window> window;
  if (WantsWindow(options)) {
    window = Window::Create("zorvex - " + options.media, &error);
    if (!window && options.window) {
      PrintError(error);
      return kExitFailed;
    }
    // Not asked for by name: play on without one, as without a display.
    if (!window) PrintError("no window (" + error + "); playing without one");
  }
  // A step of one picture while paused: resumed until the position moves.
  bool stepping = false;
  int64_t stepFrom = 0;
  Clock::time_point stepStart{};
#endif

  Clock::time_point openStart = Clock::now();
  Listener listener(options.snapshots, &openStart);
  listener.events = events.get();
  listener.y4m = options.y4mPath.empty() ? nullptr : &y4m;
  if (!options.y4mPath.empty()) {
    const StreamListing listing = ListStreams(options.media);
    for (const StreamEntry& stream : listing.streams) {
      if (stream.index != listing.videoStream) continue;
      std::sscanf(stream.frameRate.c_str(), "%d/%d", &listener.frameRateNum,
                  &listener.frameRateDen);
    }
  }
#ifdef ZORVEX_TOOL_WINDOW
  listener.window = window.get();
#endif

  IMediaFile* media = library.Create(PathToUtf16(options.media), &listener, &options.tracks);
  if (media == nullptr) {
    PrintError("cannot play " + options.media + ": CreateInstanceEx returned null");
    return kExitFailed;
  }

  CatchInterrupts();
  openStart = Clock::now();
  if (!media->Open() || listener.openFailed) {
    std::string reason = FailureReason(options.media, listener.LogPairs());
    media->Close();
    library.Destroy(media);
    PrintError("cannot play " + options.media + ": " + reason);
    return kExitFailed;
  }

  // --fast without --wav wants no sound: the library drops it rather than
  // hold the pictures back for a pull that never comes.
  const bool pullSound = !options.fast || !options.wavPath.empty();
  if (!pullSound) media->FlushAudio();
  AudioPump audio(media, options.wavPath.empty() ? nullptr : &wav, options.fast);
#ifdef ZORVEX_TOOL_WINDOW
  audio.window = window.get();
#endif
  if (pullSound) audio.Start();

  Progress progress(options.quiet);
#ifdef ZORVEX_TOOL_WINDOW
  Clock::time_point seekShownUntil{};  // the seek bar follows the landing meanwhile
#endif
  size_t nextAction = 0;
  bool ok = true;
  while (!listener.ended && interruptedBy == 0) {
    int64_t t = MsSince(openStart);
    if (options.durationMs && !options.fast && t >= *options.durationMs) break;
    // Free-running, the length is the file's: the pictures' time (the
    // sound's for a file without pictures) since the start.
    if (options.durationMs && options.fast) {
      int64_t pos = 0, duration = 0;
      if (media->GetPositionEx(&pos, &duration) && pos >= *options.durationMs) break;
    }
    for (; nextAction < options.actions.size() && options.actions[nextAction].atMs <= t;
         ++nextAction) {
      const TimedAction& action = options.actions[nextAction];
      if (action.kind == TimedAction::kSeek) media->SetPosEx(action.targetMs);
      if (action.kind == TimedAction::kPause) media->Pause();
      if (action.kind == TimedAction::kResume) media->Resume();
    }
#ifdef ZORVEX_TOOL_WINDOW
    if (window) {
      Window::Action action = window->Pump();
      if (action == Window::kQuit) break;
      int64_t pos = 0, duration = 0;
      media->GetPositionEx(&pos, &duration);
      if (stepping && (pos != stepFrom || Clock::now() - stepStart > std::chrono::seconds(1))) {
        media->Pause();
        stepping = false;
        window->Message("step: " + FormatTime(pos));
      }
      if (action == Window::kTogglePause) {
        stepping = false;
        if (media->IsPaused()) {
          media->Resume();
          window->Message("play");
        } else {
          media->Pause();
          window->Message("pause " + FormatTime(pos));
        }
      }
      if (action == Window::kStep && media->IsPaused() && !stepping) {
        stepping = true;
        stepFrom = pos;
        stepStart = Clock::now();
        media->Resume();
      }
      if (action == Window::kVolumeChanged) {
        window->Message(window->muted() ? "mute"
                                        : "volume " + std::to_string(window->volume()) + "%");
      }
      if (action == Window::kNextAudio) window->Message(CycleTrack(media, kStreamAudio));
      if (action == Window::kNextSubtitle) window->Message(CycleTrack(media, kStreamSubtitle));
      int64_t step = action == Window::kSeekBack          ? -5000
                     : action == Window::kSeekForward     ? 5000
                     : action == Window::kSeekBackLong    ? -60000
                     : action == Window::kSeekForwardLong ? 60000
                                                          : 0;
      if (step != 0) {
        pos = std::max<int64_t>(0, pos + step);
        // Past the end stays at the end; the library takes care of a seek there.
        media->SetPosEx(pos);
        window->Message("seek " + FormatTime(pos) + " / " + FormatTime(duration));
        seekShownUntil = Clock::now() + std::chrono::milliseconds(1500);
      }
      if (Clock::now() < seekShownUntil && duration > 0) {
        window->SeekBar(static_cast<double>(pos) / static_cast<double>(duration));
      }
      window->SetTitle("zorvex - " + std::filesystem::path(options.media).filename().string() +
                       " - " + FormatTime(pos) + " / " + FormatTime(duration) +
                       (media->IsPaused() ? "  [paused]" : ""));
    }
#endif
    TakeSnapshots(listener, &ok);
    progress.Update(media, listener, audio);
    std::this_thread::sleep_for(kHostTick);
  }
  progress.Update(media, listener, audio, true);
  progress.End();

  audio.Stop();
  media->Close();
  library.Destroy(media);  // no listener call after this

  TakeSnapshots(listener, &ok);
  // A position the playback never reached is the user's guess, not a failure.
  for (const Snapshot& missed : listener.MissedSnapshots()) {
    PrintError("warning: no picture at or after " + std::to_string(missed.atMs) + " ms, " +
               missed.path + " not written");
  }
  const bool noAudio = !options.wavPath.empty() && wav.empty();
  // A failed write was said when it happened; Finish says only what is new.
  const bool wavOk = wav.Finish(&error);
  if (!wavOk && !error.empty()) PrintError("cannot write " + error);
  error.clear();
  const bool y4mOk = y4m.Finish(&error);
  if (!y4mOk && !error.empty()) PrintError("cannot write " + error);
  if (!wavOk || !y4mOk) {
    ok = false;
  } else if (noAudio) {
    PrintError("warning: no audio was pulled; " + options.wavPath +
               " is a valid WAV without samples (48000 Hz, 2 channels)");
  }
  if (wav.skippedUnits() > 0) {
    PrintError(std::to_string(wav.skippedUnits()) +
               " audio units of another rate or channel count left out of " + options.wavPath);
  }
  if (events && std::fflush(events.get()) != 0) {
    PrintError("cannot write " + options.eventsPath);
    ok = false;
  }
  if (interruptedBy != 0) return kExitInterrupted;
  return ok ? kExitOk : kExitFailed;
}

}  // namespace zorvex::tool
