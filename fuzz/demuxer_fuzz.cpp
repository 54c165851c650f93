// SPDX-License-Identifier: LGPL-2.1-or-later
// The Demuxer on fuzzed media bytes: Init, the information queries, a seek
// the bytes choose (their last four), the read-and-decode thread into a
// recorder that takes a bounded number of packets, then UnInit.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "demux/demuxer.h"
#include "runtime/text_codec.h"
#include "subtitles/presentation/overlay.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZORVEX_FUZZ_DEATH_CALLBACK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVEX_FUZZ_DEATH_CALLBACK 1
#endif
#endif
#ifdef ZORVEX_FUZZ_DEATH_CALLBACK
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

class DemuxRecorder : public zorvex::DemuxerInterface {
 public:
  static constexpr int kPacketBudget = 48;
  int OnVideoFrame(const uint8_t* d, int size, int w, int h, int, double) override {
    if (d != nullptr && size > 0) {
      if (w <= 0 || h <= 0) __builtin_trap();
      checksum += d[0] + d[size - 1];
    }
    return size;
  }
  int OnAudioFrame(const uint8_t* d, int size, int, int, double) override {
    if (d != nullptr && size > 0) checksum += d[0] + d[size - 1];
    return size;
  }
  void OnSubtitle(zorvex::SubtitleOverlay* overlay) override { zorvex::ReleaseOverlay(overlay); }
  void OnDemuxerClosed() override { Finish(); }
  bool CanAcceptData(double, int) override {
    if (++asked <= kPacketBudget) return true;
    Finish();
    return false;
  }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    if (code == 5) Finish();
  }
  bool AcceptsTimestamp(double) override { return ++asked <= kPacketBudget; }
  bool IsDrained() override { return true; }
  // Dry every other question: picture packets are held back and the
  // catch-up levels move, on whatever times the input claims.
  std::optional<double> QueuedAudioSeconds() override {
    return (asked.load() & 1) != 0 ? 0.0 : 0.5;
  }

  void Finish() {
    std::lock_guard g(mutex);
    done = true;
    cv.notify_all();
  }
  bool WaitDone(int ms) {
    std::unique_lock g(mutex);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return done; });
  }
  std::atomic<int> asked{0};
  std::atomic<uint32_t> checksum{0};

 private:
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

const std::string& InputPath() {
  static const std::string path = "/dev/shm/zorvex_demux_fuzz_" + std::to_string(getpid());
  return path;
}

// Written for each input and removed after it, so no run leaves it behind.
std::u16string WriteMediaInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (f == nullptr) return {};
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return zorvex::Utf8ToUtf16(InputPath());
}

void RemoveInputFile() { unlink(InputPath().c_str()); }

// Also when an input ends the process: a sanitizer report, or an exit.
struct RemoveInput {
  RemoveInput() {
    static const bool registered = [] {
      std::atexit(RemoveInputFile);
#ifdef ZORVEX_FUZZ_DEATH_CALLBACK
      __sanitizer_set_death_callback(RemoveInputFile);
#endif
      return true;
    }();
    (void)registered;
  }
  ~RemoveInput() { RemoveInputFile(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::u16string path = WriteMediaInput(data, size);
  if (path.empty()) return 0;
  const RemoveInput remove;
  DemuxRecorder recorder;
  zorvex::Demuxer demuxer;
  demuxer.listener = &recorder;
  if (demuxer.Init(path) != 0) {
    demuxer.UnInit();
    return 0;
  }
  zorvex::MediaInfo info{};
  demuxer.GetMediaInfo(&info);
  FileInfo fileInfo{};
  demuxer.GetFileInfo(&fileInfo);
  demuxer.GetDuration();
  demuxer.GetDurationMs();
  demuxer.IsAudioDriven();
  demuxer.IsVideoOnly();
  if (info.channels > 2) demuxer.ForceStereoOutput();
  uint32_t seek = 0;
  if (size >= 4) std::memcpy(&seek, data + size - 4, 4);
  if (seek & 1) demuxer.RequestSeekMs(static_cast<int64_t>(seek >> 1) % 20000, 0);
  demuxer.subtitlesEnabled = true;
  demuxer.subtitleFontHeight = 18;
  demuxer.Start();
  // The body may also end on its own (a failed seek or decode says nothing).
  // One that never ends is a finding: libFuzzer's -timeout reports it.
  while (!recorder.WaitDone(5) && demuxer.BodyActive()) {
  }
  demuxer.Stop();
  demuxer.UnInit();
  return 0;
}
