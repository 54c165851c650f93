#include "tools/zorvex/player.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/IMediaFile.h"
#include "tools/zorvex/library.h"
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
#ifdef ZORVEX_TOOL_WINDOW
  Window* window = nullptr;
#endif

  std::atomic<bool> ended{false};
  std::atomic<bool> openFailed{false};
  std::atomic<int64_t> pictures{0};
  std::atomic<int64_t> lastPositionMs{0};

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

  std::vector<LogLine> Logs() {
    std::lock_guard<std::mutex> guard(lock_);
    return {logs_.begin(), logs_.end()};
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

  void OnPicture(IMediaFile* sender, int64_t t, const PictureInfo* info) {
    ++pictures;
    int64_t pos = Position(sender);
    if (info == nullptr) return;
    bool whole = info->data != nullptr && info->width > 0 && info->height > 0 &&
                 info->size == info->width * info->height * 3 / 2;
    uint32_t crc =
        info->data ? Crc32(info->data, static_cast<size_t>(info->size > 0 ? info->size : 0)) : 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (events != nullptr) {
      std::fprintf(events,
                   "{\"t_ms\":%lld,\"event\":%d,\"pos_ms\":%lld,\"width\":%d,\"height\":%d,"
                   "\"size\":%d,\"color_format\":%d,\"crc32\":\"%08x\"}\n",
                   static_cast<long long>(t), kEventPicture, static_cast<long long>(pos),
                   info->width, info->height, info->size, info->colorFormat, crc);
    }
    if (!whole) return;
#ifdef ZORVEX_TOOL_WINDOW
    if (window != nullptr) window->Picture(info->data, info->width, info->height);
#endif
    // Until 2054 the pictures are the library's stand-in, not the file's.
    if (!started_) return;
    if (y4m != nullptr) {
      y4m->Begin(info->width, info->height);
      y4m->Write(info->data, info->size, info->width, info->height);
    }
    for (auto it = wanted_.begin(); it != wanted_.end();) {
      if (pos < it->atMs) {
        ++it;
        continue;
      }
      taken_.push_back(
          {it->path, {info->data, info->data + info->size}, info->width, info->height});
      it = wanted_.erase(it);
    }
  }

  const Clock::time_point* openStart_;
  bool started_ = false;  // only the listener's calls touch it

  std::mutex lock_;  // guards the events file, the log lines and the snapshots
  std::deque<LogLine> logs_;
  std::vector<Snapshot> wanted_;
  std::vector<PendingSnapshot> taken_;
};

// Pulls one 20 ms unit at each deadline of a fixed schedule, as an audio
// device asks for data: a late wake-up does not shift later deadlines.
class AudioPump {
 public:
  AudioPump(IMediaFile* media, WavWriter* wav) : media_(media), wav_(wav) {}
#ifdef ZORVEX_TOOL_WINDOW
  Window* window = nullptr;
#endif

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~AudioPump() { Stop(); }

  int64_t pulledMs() const { return pulledUs_.load() / 1000; }

 private:
  void Run() {
    std::vector<uint8_t> buffer(kAudioBufferBytes);
    auto deadline = Clock::now();
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_) {
      deadline += kAudioUnit;
      if (wake_.wait_until(guard, deadline, [this] { return stop_; })) break;
      guard.unlock();
      uint32_t bytes = 0, rate = 0, channels = 0;
      int got = media_->ReadAudio(buffer.data(), &bytes, &rate, &channels, 0, 0);
      if (got > 0 && bytes > 0 && bytes <= buffer.size() && rate > 0 && channels > 0) {
        if (wav_ != nullptr) wav_->Write(buffer.data(), bytes, rate, channels);
#ifdef ZORVEX_TOOL_WINDOW
        if (window != nullptr) window->Audio(buffer.data(), bytes, rate, channels);
#endif
        pulledUs_ += static_cast<int64_t>(bytes) * 1000000 / (rate * channels * 2);
      }
      // A host stalled for long restarts its schedule, like a device after an underrun.
      if (Clock::now() - deadline > std::chrono::milliseconds(200)) deadline = Clock::now();
      guard.lock();
    }
  }

  IMediaFile* media_;
  WavWriter* wav_;
  std::thread thread_;
  std::mutex lock_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<int64_t> pulledUs_{0};
};

std::string FailureReason(const std::vector<LogLine>& logs) {
  // The library's last level-0 line names the operation that failed.
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    if (it->level == 0 && !it->text.empty()) return it->text;
  }
  if (!logs.empty()) return logs.back().text;
  return "refused by the library (no log line; the extension may not be accepted)";
}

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

}  // namespace

void PrintError(const std::string& message) {
  std::fprintf(stderr, "zorvex: %s\n", message.c_str());
}

bool CheckMediaFile(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    PrintError("no such file: " + path);
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    PrintError("not a regular file: " + path);
    return false;
  }
  return true;
}

int RunPlay(const PlayOptions& given) {
  PlayOptions options = given;
  if (options.media.empty()) options.media = ZORVEX_SAMPLE_PATH;
  if (!CheckMediaFile(options.media)) return kExitUsage;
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
      PrintError("cannot write " + options.eventsPath);
      return kExitUsage;
    }
  }
  WavWriter wav;
  Y4mWriter y4m;
  if ((!options.wavPath.empty() && !wav.Open(options.wavPath, &error)) ||
      (!options.y4mPath.empty() && !y4m.Open(options.y4mPath, &error))) {
    PrintError("cannot write " + error);
    return kExitUsage;
  }

#ifdef ZORVEX_TOOL_WINDOW
  std::unique_ptr<Window> window;
  if (options.window) {
    window = Window::Create("zorvex - " + options.media, &error);
    if (!window) {
      PrintError(error);
      return kExitFailed;
    }
  }
#endif

  Clock::time_point openStart = Clock::now();
  Listener listener(options.snapshots, &openStart);
  listener.events = events.get();
  listener.y4m = options.y4mPath.empty() ? nullptr : &y4m;
#ifdef ZORVEX_TOOL_WINDOW
  listener.window = window.get();
#endif

  IMediaFile* media = library.Create(Utf8ToUtf16(options.media), &listener);
  if (media == nullptr) {
    PrintError("cannot play " + options.media + ": CreateInstanceEx returned null");
    return kExitFailed;
  }

  openStart = Clock::now();
  if (!media->Open() || listener.openFailed) {
    std::string reason = FailureReason(listener.Logs());
    media->Close();
    library.Destroy(media);
    PrintError("cannot play " + options.media + ": " + reason);
    return kExitFailed;
  }

  AudioPump audio(media, options.wavPath.empty() ? nullptr : &wav);
#ifdef ZORVEX_TOOL_WINDOW
  audio.window = window.get();
#endif
  audio.Start();

  Progress progress(options.quiet);
  size_t nextAction = 0;
  bool ok = true;
  while (!listener.ended) {
    int64_t t = MsSince(openStart);
    if (options.durationMs && t >= *options.durationMs) break;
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
      if (action == Window::kTogglePause) {
        if (media->IsPaused()) {
          media->Resume();
        } else {
          media->Pause();
        }
      }
      if (action == Window::kSeekBack || action == Window::kSeekForward) {
        int64_t pos = 0, duration = 0;
        media->GetPositionEx(&pos, &duration);
        pos += action == Window::kSeekBack ? -5000 : 5000;
        media->SetPosEx(pos < 0 ? 0 : pos);
      }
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
  for (const Snapshot& missed : listener.MissedSnapshots()) {
    PrintError("no picture at or after " + std::to_string(missed.atMs) + " ms for " + missed.path);
    ok = false;
  }
  if (!wav.Finish(&error) || !y4m.Finish(&error)) {
    PrintError(error);
    ok = false;
  }
  if (wav.skippedUnits() > 0) {
    PrintError(std::to_string(wav.skippedUnits()) +
               " audio units of another rate or channel count left out of " + options.wavPath);
  }
  if (events && std::fflush(events.get()) != 0) {
    PrintError("cannot write " + options.eventsPath);
    ok = false;
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace zorvex::tool
