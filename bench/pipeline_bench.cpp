// SPDX-License-Identifier: LGPL-2.1-or-later
// Pipeline benchmarks on real clips. `zorvex_pipeline_bench all OUT` runs each
// measurement in a child process of its own (so CPU time and peak RSS from
// wait4 cover that measurement alone) next to the ffmpeg tool on the same
// clip, and writes `key value` lines to OUT for bench/report.py.
//
// Clips (made by bench/run.sh): pictures carry their index in an 11-block
// strip at the top left (block k white when bit k is set, block 10 always
// white), so a delivered picture's time is read from its pixels.
#include <dirent.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demux/decoder_threads.h"
#include "demux/demuxer.h"
#include "zorvex/IMediaFile.h"
#include "runtime/cpu_features.h"
#include "subtitles/presentation/blend.h"
#include "subtitles/presentation/ink_extents.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_raster.h"

extern "C" {
#include <libavutil/mem.h>
}

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long MinorFaults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// -1 when the picture carries no index (a built-in picture, or too small).
int PictureIndex(const PictureInfo* p) {
  if (p == nullptr || p->width < 704 || p->height < 64) return -1;
  auto lit = [&](int k) { return p->data[32 * p->width + 64 * k + 32] > 128; };
  if (!lit(10)) return -1;
  int index = 0;
  for (int k = 0; k < 10; ++k) index |= lit(k) << k;
  return index;
}

// ------------------------------------------------------------ decode-through

class AcceptAll : public zorvex::DemuxerInterface {
 public:
  int OnVideoFrame(const uint8_t*, int size, int, int, int, double) override {
    if (++pictures == 50) warmFaults = MinorFaults();
    return size;
  }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override { return size; }
  void OnSubtitle(zorvex::SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return true; }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    if (code == 5) ended = true;
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }

  std::atomic<int> pictures{0};
  std::atomic<long> warmFaults{0};
  std::atomic<bool> ended{false};
};

int Decode(const std::string& clip) {
  zorvex::Demuxer demuxer;
  AcceptAll sink;
  if (demuxer.Init(Widen(clip)) != 0) return 1;
  demuxer.listener = &sink;
  demuxer.Start();
  while (!sink.ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const long faults = MinorFaults();
  demuxer.Stop();
  demuxer.UnInit();
  const int warm = sink.pictures - 50;
  std::printf("pictures %d\n", sink.pictures.load());
  if (warm > 0) std::printf("faults_per_picture %.3f\n", double(faults - sink.warmFaults) / warm);
  return 0;
}

// ------------------------------------------------------------ a host

struct Library {
  void* handle = dlopen(ZORVEX_LIBRARY_PATH, RTLD_NOW);
  CreateInstanceExFn createEx =
      handle ? reinterpret_cast<CreateInstanceExFn>(dlsym(handle, "CreateInstanceEx")) : nullptr;
  DestroyInstanceFn destroy =
      handle ? reinterpret_cast<DestroyInstanceFn>(dlsym(handle, "DestroyInstance")) : nullptr;
};

struct Delivery {
  int index;
  int64_t audioMs;  // position read after the last ReadAudio, -1 before the first
  Clock::time_point at;
};

class Host : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t p1, intptr_t, intptr_t, intptr_t) override {
    if (event == kEventEndOfStream) ended = true;
    if (event != kEventPicture || ended) return 0;
    const int index = PictureIndex(reinterpret_cast<const PictureInfo*>(p1));
    std::lock_guard g(mutex);
    if (++pictures == 50) warmFaults = MinorFaults();
    deliveries.push_back({index, lastAudioMs.load(), Clock::now()});
    return 0;
  }
  std::vector<Delivery> Deliveries() {
    std::lock_guard g(mutex);
    return deliveries;
  }

  std::atomic<bool> ended{false};
  std::atomic<int64_t> lastAudioMs{-1};
  // 20 ms units the host asked for and did not get, with sound after them.
  std::atomic<int> underruns{0};
  std::atomic<int> trailingEmpty{0};  // the same since the last unit of sound
  std::atomic<int> units{0};          // 20 ms units the host got
  std::mutex mutex;
  Clock::time_point firstAudioAt;    // guarded by mutex
  int64_t firstAudioMs = 0;          // guarded by mutex
  std::vector<Delivery> deliveries;  // guarded by mutex
  int pictures = 0;                  // guarded by mutex
  long warmFaults = 0;               // guarded by mutex
};

// Pulls one 20 ms unit every periodMs on absolute deadlines, like a device.
class Puller {
 public:
  Puller(IMediaFile* file, Host* host, int periodMs) : file(file), host(host), periodMs(periodMs) {
    thread = std::thread([this] { Loop(); });
  }
  ~Puller() {
    stop = true;
    thread.join();
  }
  std::atomic<long> tid{0};

 private:
  void Loop() {
    tid = static_cast<long>(syscall(SYS_gettid));
    auto next = Clock::now();
    uint8_t buffer[8192];
    while (!stop) {
      uint32_t bytes = 0, rate = 0, channels = 0;
      if (file->ReadAudio(buffer, &bytes, &rate, &channels, 0, 0) > 0) {
        ++host->units;
        int64_t ms = 0, duration = 0;
        file->GetPositionEx(&ms, &duration);
        if (host->lastAudioMs < 0) {
          std::lock_guard g(host->mutex);
          host->firstAudioAt = Clock::now();
          host->firstAudioMs = ms;
        }
        host->lastAudioMs = ms;
        // Silence between two units of sound: the file did not keep up.
        host->underruns += host->trailingEmpty.exchange(0);
      } else if (host->lastAudioMs >= 0 && !host->ended) {
        // Counted as a gap once sound follows; after the last unit it is
        // the pictures playing out past the sound's end.
        ++host->trailingEmpty;
      }
      next += std::chrono::milliseconds(periodMs);
      std::this_thread::sleep_until(next);
    }
  }
  IMediaFile* file;
  Host* host;
  int periodMs;
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct Instance {
  Library lib;
  Host host;
  std::u16string path;
  IMediaFile* file = nullptr;
  // threads: the decoder thread count asked of the library, 0 = its own choice.
  Instance(const std::string& clip, int threads, IMediaFileListener* listener = nullptr)
      : path(Widen(clip)) {
    if (lib.createEx == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", ZORVEX_LIBRARY_PATH, dlerror());
      std::exit(1);
    }
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(),
                                listener != nullptr ? listener : &host,
                                static_cast<uint32_t>(threads)};
    file = lib.createEx(&params);
  }
  ~Instance() { lib.destroy(file); }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * v.size())) - 1;
  return v[std::min(i, v.size() - 1)];
}

// Plays the clip in real time, or for at most maxSeconds.
int Play(const std::string& clip, int periodMs, double maxSeconds, double frameMs, int threads) {
  Instance in(clip, threads);
  if (in.file->Open() != 1) return 1;
  {
    Puller puller(in.file, &in.host, periodMs);
    const auto start = Clock::now();
    while (!in.host.ended && Ms(Clock::now() - start) < maxSeconds * 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const long faults = MinorFaults();
  in.file->Close();
  std::vector<Delivery> d = in.host.Deliveries();
  std::printf("pictures %zu\nended %d\n", d.size(), in.host.ended.load() ? 1 : 0);
  {
    std::lock_guard g(in.host.mutex);
    if (in.host.pictures > 50) {
      std::printf("faults_per_picture %.3f\n",
                  double(faults - in.host.warmFaults) / (in.host.pictures - 50));
    }
  }
  // Picture time minus audio position, past the first three pictures with audio.
  std::vector<double> leads;
  int seen = 0;
  for (const Delivery& e : d) {
    if (e.index < 0 || e.audioMs < 0 || ++seen <= 3) continue;
    leads.push_back(e.index * frameMs - static_cast<double>(e.audioMs));
  }
  if (!leads.empty()) {
    std::vector<double> mag;
    for (double l : leads) mag.push_back(std::fabs(l));
    std::printf("sync_samples %zu\nsync_max_ms %.1f\nsync_p99_ms %.1f\nsync_median_ms %.1f\n",
                leads.size(), Percentile(mag, 1.0), Percentile(mag, 0.99), Percentile(leads, 0.5));
    const double edges[] = {-70, -50, -30, -10, 10, 30, 50, 70};
    std::string hist;
    for (size_t b = 0; b <= std::size(edges); ++b) {
      const double lo = b == 0 ? -1e9 : edges[b - 1];
      const double hi = b == std::size(edges) ? 1e9 : edges[b];
      size_t n =
          std::count_if(leads.begin(), leads.end(), [&](double l) { return l >= lo && l < hi; });
      char cell[64];
      if (b == 0) {
        std::snprintf(cell, sizeof cell, "<%g:%zu", hi, n);
      } else if (b == std::size(edges)) {
        std::snprintf(cell, sizeof cell, ">=%g:%zu", lo, n);
      } else {
        std::snprintf(cell, sizeof cell, "%g..%g:%zu", lo, hi, n);
      }
      if (!hist.empty()) hist += ' ';
      hist += cell;
    }
    std::printf("sync_histogram %s\n", hist.c_str());
  }
  // Late: shown more than 50 ms after its time on the wall clock, counted
  // from the first sound the host got (a picture's time less the sound's
  // position then, after that moment). Sound that stops (underruns) would
  // hold a clock made of audio positions back with the pictures.
  {
    std::lock_guard g(in.host.mutex);
    if (in.host.lastAudioMs >= 0 && frameMs > 0) {
      size_t late = 0, lateFirst = 0;
      double worst = 0;
      std::vector<bool> seen(4096);
      for (const Delivery& e : d) {
        // A picture's first delivery; the repeats (pause, end) come later by design.
        if (e.index < 0 || e.index >= static_cast<int>(seen.size()) || seen[e.index]) continue;
        seen[e.index] = true;
        const double due = e.index * frameMs - static_cast<double>(in.host.firstAudioMs);
        const double behind = Ms(e.at - in.host.firstAudioAt) - due;
        if (behind > 50) ++late;
        if (behind > 50 && e.index < 40) ++lateFirst;
        worst = std::max(worst, behind);
      }
      std::printf("late_50ms %zu\nbehind_max_ms %.1f\n", late, worst);
      // The start, where frame threads still fill: the first 40 pictures.
      std::printf("late_50ms_first_40 %zu\n", lateFirst);
    }
  }
  std::printf("audio_underruns %d\n", in.host.underruns.load());
  std::printf("sound_s %.2f\n", in.host.units.load() * 0.02);
  // Pictures still playing after the sound's last unit, before the end.
  std::printf("after_sound_ms %d\n", in.host.trailingEmpty.load() * periodMs);
  std::vector<int> distinct;
  for (const Delivery& e : d) {
    if (e.index >= 0) distinct.push_back(e.index);
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::printf("distinct_pictures %zu\n", distinct.size());
  return 0;
}

// Waits for a picture after `since` that satisfies ok; its time, or -1.
template <class Ok>
double WaitPicture(Host& host, Clock::time_point since, Ok ok, int timeoutMs) {
  while (Ms(Clock::now() - since) < timeoutMs) {
    {
      std::lock_guard g(host.mutex);
      for (const Delivery& e : host.deliveries) {
        if (e.at >= since && ok(e)) return Ms(e.at - since);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// Open to the first real picture (5 times), then 20 random seeks.
int OpenAndSeek(const std::string& clip, double frameMs, int durationMs, int threads,
                int seekCount) {
  Instance in(clip, threads);
  std::vector<double> opens, seeks;
  int failures = 0;
  for (int i = 0; i < 5; ++i) {
    {
      std::lock_guard g(in.host.mutex);
      in.host.deliveries.clear();
    }
    const auto t0 = Clock::now();
    if (in.file->Open() != 1) return 1;
    Puller puller(in.file, &in.host, 20);
    double ms = WaitPicture(
        in.host, t0, [](const Delivery& e) { return e.index >= 0; }, 5000);
    if (ms < 0)
      ++failures;
    else
      opens.push_back(ms);
    if (i < 4) in.file->Close();
  }
  std::mt19937 gen(2024);
  const int lo = 500, hi = std::max(lo + 2, durationMs - 1500);
  std::uniform_int_distribution<int> pick(lo, hi);
  // Far enough from the last target to need a new key picture on long clips;
  // half the range on short ones, where it can always be found.
  const int apart = std::min(2500, (hi - lo) / 2);
  auto isTarget = [&](int target) {
    // Keys lie one second apart: the first picture within a second before the target.
    return [&, target](const Delivery& e) {
      double t = e.index * frameMs;
      return e.index >= 0 && t >= target - 1100 && t <= target + 1000;
    };
  };
  std::vector<double> pausedSeeks, endSeeks;
  {
    Puller puller(in.file, &in.host, 20);
    int64_t current = 0;
    auto farTarget = [&] {
      int target;
      do target = pick(gen);
      while (std::abs(target - current) < apart);
      return target;
    };
    // SetPosEx (and Resume, from pause) until the first picture of the target.
    auto timeSeek = [&](int target, bool resume, std::vector<double>* into) {
      const auto t0 = Clock::now();
      in.file->SetPosEx(target);
      if (resume) in.file->Resume();
      double ms = WaitPicture(in.host, t0, isTarget(target), 5000);
      if (ms < 0)
        ++failures;
      else
        into->push_back(ms);
      current = target;
    };
    for (int i = 0; i < seekCount; ++i) {
      timeSeek(farTarget(), false, &seeks);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // From pause: a host that seeks while paused and then resumes (the
    // Demuxer stands still while paused, so the picture comes with Resume).
    for (int i = 0; i < 5; ++i) {
      in.file->Pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      timeSeek(farTarget(), true, &pausedSeeks);
    }
    // From the end state: play out the last half second, stay there, seek.
    for (int i = 0; i < 5; ++i) {
      in.file->SetPosEx(std::max(0, durationMs - 500));
      const auto t1 = Clock::now();
      while (!in.host.ended && Ms(Clock::now() - t1) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      in.host.ended = false;
      timeSeek(pick(gen), false, &endSeeks);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  in.file->Close();
  std::printf("paused_seek_median_ms %.1f\npaused_seek_max_ms %.1f\n", Percentile(pausedSeeks, 0.5),
              Percentile(pausedSeeks, 1.0));
  std::printf("end_seek_median_ms %.1f\nend_seek_max_ms %.1f\n", Percentile(endSeeks, 0.5),
              Percentile(endSeeks, 1.0));
  std::printf("open_median_ms %.1f\nopen_max_ms %.1f\n", Percentile(opens, 0.5),
              Percentile(opens, 1.0));
  std::printf("seek_median_ms %.1f\nseek_max_ms %.1f\nseek_count %zu\nfailures %d\n",
              Percentile(seeks, 0.5), Percentile(seeks, 1.0), seeks.size(), failures);
  return 0;
}

// ------------------------------------------------------------ wake-ups

// Context switches (voluntary + involuntary) of every thread of this process
// by thread id, from /proc/self/task/*/status.
std::map<long, long> ContextSwitches() {
  std::map<long, long> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
    out[std::atol(e->d_name)] = total;
  }
  closedir(dir);
  return out;
}

// Wake-ups per second of the library's threads (every thread but this one
// and the puller) over `seconds`, for threads alive at both ends.
double LibraryWakeups(long hostTid, long pullerTid, double seconds) {
  const auto before = ContextSwitches();
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const auto after = ContextSwitches();
  long sum = 0;
  for (const auto& [tid, n] : after) {
    if (tid == hostTid || tid == pullerTid) continue;
    auto it = before.find(tid);
    if (it != before.end()) sum += n - it->second;
  }
  return sum / seconds;
}

int Wakeups(const std::string& clip) {
  Instance in(clip, 0);
  if (in.file->Open() != 1) return 1;
  Puller puller(in.file, &in.host, 20);
  const long self = static_cast<long>(syscall(SYS_gettid));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::printf("playing_per_s %.1f\n", LibraryWakeups(self, puller.tid, 3.0));
  in.file->Pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::printf("paused_per_s %.1f\n", LibraryWakeups(self, puller.tid, 3.0));
  in.file->Resume();
  in.file->Close();
  return 0;
}

// ------------------------------------------------------------ memory over a reopen

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

// Plays `seconds`, closes, opens again and plays `seconds` more. The RSS
// before the first Open is what a closed instance should come back to.
int Reopen(const std::string& clip, double seconds) {
  Instance in(clip, 0);
  std::printf("loaded_rss_mb %.1f\n", StatusKb("VmRSS:") / 1024.0);
  auto playFor = [&] {
    if (in.file->Open() != 1) std::exit(1);
    Puller puller(in.file, &in.host, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  };
  playFor();
  std::printf("first_rss_mb %.1f\nfirst_hwm_mb %.1f\n", StatusKb("VmRSS:") / 1024.0,
              StatusKb("VmHWM:") / 1024.0);
  in.file->Close();
  std::printf("closed_rss_mb %.1f\n", StatusKb("VmRSS:") / 1024.0);
  playFor();
  std::printf("reopened_rss_mb %.1f\nreopened_hwm_mb %.1f\n", StatusKb("VmRSS:") / 1024.0,
              StatusKb("VmHWM:") / 1024.0);
  in.file->Close();
  return 0;
}

// ------------------------------------------------------------ blend on decoded pictures

// A two-line cue at 81 px, drawn the way the subtitle worker draws it.
struct Cue {
  zorvex::OverlayBitmap rect{};
  Cue() {
    static const char16_t kText[] = u"The quick brown fox jumps\nover the lazy dog 0123456789";
    void* bits = nullptr;
    auto bitmap =
        zorvex::DrawSubtitleText(kText, static_cast<int>(std::size(kText) - 1), &bits, 1920, 81);
    if (bitmap == nullptr || !zorvex::BitmapToOverlayBitmap(*bitmap, bits, &rect)) std::abort();
    if (!zorvex::MeasureInk(rect, &ink)) std::abort();
  }
  zorvex::InkExtents ink;  // measured once, as when the library makes a bitmap
  ~Cue() {
    av_freep(&rect.data[0]);
    av_freep(&rect.data[1]);
  }
};

// Blends the cue onto every decoded picture inside the listener call, the
// place and moment the library blends, and times only the blend: by turns
// the plain path (every column, the plain kernel) and the ink spans with each
// SIMD kernel the processor runs, so all are measured side by side. The
// library's own path is the one with the kernel cpuid chose.
class BlendingHost : public Host {
 public:
  struct Way {
    const char* name;
    zorvex::BlendBlocksFunction kernel;
    bool ink;
    std::vector<double> us;  // guarded by blendMutex
  };
  BlendingHost() {
    ways.push_back({"plain", zorvex::BlendBlocksScalar, false, {}});
#if defined(ZORVEX_HAVE_BLEND_SSE2)
    if (zorvex::CpuHasSse2()) ways.push_back({"sse2", zorvex::BlendBlocksSse2, true, {}});
#endif
#if defined(ZORVEX_HAVE_BLEND_AVX2)
    if (zorvex::CpuHasSse2() && zorvex::CpuHasAvx2())
      ways.push_back({"avx2", zorvex::BlendBlocksAvx2, true, {}});
#endif
  }
  int OnEvent(IMediaFile* sender, int event, intptr_t p1, intptr_t p2, intptr_t p3,
              intptr_t p4) override {
    if (event == kEventPicture) {
      auto* info = reinterpret_cast<const PictureInfo*>(p1);
      if (PictureIndex(info) >= 0) {
        cue.rect.x = (info->width - cue.rect.w) / 2;
        cue.rect.y = info->height - 40 - cue.rect.h;
        const zorvex::PicturePlanes planes =
            zorvex::I420FramePlanes(info->data, info->width, info->height);
        Way& way = ways[turn++ % ways.size()];
        const auto t0 = Clock::now();
        zorvex::BlendOverlayBitmapWith(way.kernel, planes, &cue.rect, way.ink ? &cue.ink : nullptr,
                                       info->width, info->height);
        const double us = Ms(Clock::now() - t0) * 1000;
        std::lock_guard g(blendMutex);
        way.us.push_back(us);
      }
    }
    return Host::OnEvent(sender, event, p1, p2, p3, p4);
  }
  Cue cue;
  std::vector<Way> ways;  // fixed after construction
  std::atomic<unsigned> turn{0};
  std::mutex blendMutex;
};

int BlendPlay(const std::string& clip, double seconds) {
  BlendingHost host;
  Instance in(clip, 0, &host);
  if (in.file->Open() != 1) return 1;
  {
    Puller puller(in.file, &host, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  }
  in.file->Close();
  std::lock_guard g(host.blendMutex);
  const zorvex::BlendBlocksFunction chosen = zorvex::SelectedBlendBlocks();
  for (const BlendingHost::Way& w : host.ways) {
    // blend_*: the library's path; blend_plain_* and blend_<kernel>_*: each way.
    const std::vector<std::string> prefixes =
        w.ink && w.kernel == chosen
            ? std::vector<std::string>{"blend", std::string("blend_") + w.name}
            : std::vector<std::string>{std::string("blend_") + w.name};
    for (const std::string& p : prefixes) {
      const char* key = p == "blend" ? "blend" : p.c_str();
      std::printf("%s_samples %zu\n%s_median_us %.1f\n%s_p90_us %.1f\n", key, w.us.size(), key,
                  Percentile(w.us, 0.5), key, Percentile(w.us, 0.9));
    }
  }
  return 0;
}

// The decoder threads a file of this size and rate gets on this machine.
int Threads(int width, int height, double fps) {
  std::printf("threads %d\n",
              zorvex::AutomaticDecoderThreads(width, height, fps, zorvex::UsableCores()));
  return 0;
}

// ------------------------------------------------------------ many instances at once

// `count` instances of the clip in this process, each with its own puller,
// played together: the worst sync over all of them (as Play measures it,
// past each one's first three pictures with sound), their gaps in the sound
// and their pictures late by more than 50 ms (from each one's first sound).
int PlayMany(const std::string& clip, int count, double maxSeconds, double frameMs) {
  std::vector<std::unique_ptr<Instance>> all;
  {
    // Each pulls from its own Open on, as a host's device would.
    std::vector<std::unique_ptr<Puller>> pullers;
    for (int i = 0; i < count; ++i) {
      all.push_back(std::make_unique<Instance>(clip, 0));
      if (all.back()->file->Open() != 1) return 1;
      pullers.push_back(std::make_unique<Puller>(all.back()->file, &all.back()->host, 20));
    }
    const auto start = Clock::now();
    auto allEnded = [&] {
      return std::all_of(all.begin(), all.end(), [](auto& in) { return in->host.ended.load(); });
    };
    while (!allEnded() && Ms(Clock::now() - start) < maxSeconds * 1000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<double> mag;
  int gaps = 0, ended = 0;
  size_t late = 0, fewest = SIZE_MAX;
  for (auto& in : all) {
    in->file->Close();
    const std::vector<Delivery> d = in->host.Deliveries();
    int seen = 0;
    std::vector<bool> first(4096);
    size_t distinct = 0;
    std::lock_guard g(in->host.mutex);
    for (const Delivery& e : d) {
      if (e.index < 0 || e.index >= static_cast<int>(first.size())) continue;
      if (e.audioMs >= 0 && ++seen > 3) {
        mag.push_back(std::fabs(e.index * frameMs - static_cast<double>(e.audioMs)));
      }
      if (first[e.index] || in->host.lastAudioMs < 0) continue;
      first[e.index] = true;
      ++distinct;
      const double due = e.index * frameMs - static_cast<double>(in->host.firstAudioMs);
      if (Ms(e.at - in->host.firstAudioAt) - due > 50) ++late;
    }
    fewest = std::min(fewest, distinct);
    gaps += in->host.underruns.load();
    ended += in->host.ended.load() ? 1 : 0;
  }
  std::printf("instances %d\nended %d\n", count, ended);
  if (!mag.empty()) {
    std::printf("sync_samples %zu\nsync_max_ms %.1f\nsync_p99_ms %.1f\n", mag.size(),
                Percentile(mag, 1.0), Percentile(mag, 0.99));
  }
  std::printf("late_50ms %zu\naudio_underruns %d\nfewest_pictures %zu\n", late, gaps,
              fewest == SIZE_MAX ? 0 : fewest);
  return 0;
}

// ------------------------------------------------------------ the driver

struct ChildResult {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  long maxRssKb = 0;
  int status = -1;
  std::map<std::string, std::string> values;
};

ChildResult Spawn(const std::vector<std::string>& args) {
  ChildResult r;
  char outPath[] = "/tmp/zorvex-bench-XXXXXX";
  int fd = mkstemp(outPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  rusage ru{};
  wait4(pid, &r.status, 0, &ru);
  r.wallSeconds = Ms(Clock::now() - start) / 1000;
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  r.cpuSeconds = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
                 ru.ru_stime.tv_usec / 1e6;
  r.maxRssKb = ru.ru_maxrss;
  std::ifstream in(outPath);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    if (space != std::string::npos) r.values[line.substr(0, space)] = line.substr(space + 1);
  }
  unlink(outPath);
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
    std::fprintf(stderr, "%s %s failed (status %d)\n", args[0].c_str(), args[1].c_str(), r.status);
  }
  return r;
}

// Alternating pairs of runs for the CPU figures (odd, so the median is one
// pair's): decode-through runs take seconds, real-time ones the clip's length.
constexpr int kCpuPairs = 9;
constexpr int kPlayPairs = 7;

int All(const std::string& self, const std::string& dir, const std::string& outFile) {
  struct Clip {
    const char* key;
    const char* file;
    double frameMs;
    int durationMs;
  };
  const Clip clips[] = {{"h264_1080p", "h264_aac_1920x1080_10s.mp4", 40, 10000},
                        {"vp9_422_720p", "vp9_422_1280x720_10s.webm", 40, 10000},
                        {"ac3_51", "ac3_51_30s.ac3", 0, 30000}};
  std::ofstream out(outFile);
  auto put = [&](const std::string& key, const std::string& value) {
    out << key << ' ' << value << '\n';
    out.flush();
    std::fprintf(stderr, "  %s %s\n", key.c_str(), value.c_str());
  };
  auto num = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    return std::string(b);
  };
  // The machine is shared: ours and the anchor alternate, and the medians count.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // Ratios of ours to the anchor taken run by run: the two runs of a pair are
  // back to back, so a burst of load from other users of the machine mostly
  // falls on both, where it would shift one median against the other.
  auto putRatios = [&](const std::string& prefix, const std::vector<double>& a,
                       const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (b[i] > 0) r.push_back(a[i] / b[i]);
    }
    if (r.empty()) return;
    std::sort(r.begin(), r.end());
    put(prefix + "ratio_median", num(median(r)));
    put(prefix + "ratio_min", num(r.front()));
    put(prefix + "ratio_max", num(r.back()));
  };
  auto putAll = [&](const std::string& prefix, const ChildResult& r) {
    for (auto& [key, value] : r.values) put(prefix + key, value);
  };
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                           "error"};
  auto ffmpegArgs = [&](std::vector<std::string> pre, std::initializer_list<std::string> tail) {
    pre.insert(pre.end(), ffmpeg.begin(), ffmpeg.end());
    pre.insert(pre.end(), tail);
    return pre;
  };
  const std::vector<std::string> twoCores = {"taskset", "-c", "0,1"};
  const int cores = zorvex::UsableCores();
  put("machine.cores", std::to_string(cores));

  for (const Clip& c : clips) {
    const std::string path = dir + "/" + c.file;
    const std::string k = c.key;
    std::fprintf(stderr, "%s: decode-through\n", c.key);
    auto args = ffmpegArgs({}, {"-threads", "1", "-i", path, "-f", "null", "-"});
    std::vector<double> oursCpu, anchorCpu, mpvCpu;
    ChildResult ours, anchor;
    // CPU time varies by +-20 % from run to run here: nine pairs, and which
    // of the two goes first alternates.
    for (int i = 0; i < kCpuPairs; ++i) {
      ChildResult a, o;
      if (i % 2 == 0) {
        o = Spawn({self, "decode", path});
        a = Spawn(args);
      } else {
        a = Spawn(args);
        o = Spawn({self, "decode", path});
      }
      if (i == 0) ours = o;
      oursCpu.push_back(o.cpuSeconds);
      anchorCpu.push_back(a.cpuSeconds);
    }
    put(k + ".decode.runs", std::to_string(oursCpu.size()));
    put(k + ".decode.ours_cpu_s", num(median(oursCpu)));
    put(k + ".decode.ffmpeg_cpu_s", num(median(anchorCpu)));
    putRatios(k + ".decode.", oursCpu, anchorCpu);
    putAll(k + ".decode.", ours);

    std::fprintf(stderr, "%s: real-time playback\n", c.key);
    args = ffmpegArgs({}, {"-re", "-threads", "1", "-i", path, "-f", "null", "-"});
    // mpv with one decoder thread, no video or audio output, at the audio's pace.
    const std::vector<std::string> mpv = {"mpv",       "--no-config", "--really-quiet",
                                          "--vo=null", "--ao=null",   "--vd-lavc-threads=1",
                                          path};
    const bool withMpv = k == "h264_1080p";
    oursCpu.clear();
    anchorCpu.clear();
    const int playRuns = c.durationMs > 10000 ? 1 : kPlayPairs;
    ChildResult mpvFirst;
    for (int i = 0; i < playRuns; ++i) {
      ChildResult o, a;
      if (i % 2 == 0) {
        o = Spawn({self, "play", path, "20", "60", num(c.frameMs), "0"});
        a = Spawn(args);
      } else {
        a = Spawn(args);
        o = Spawn({self, "play", path, "20", "60", num(c.frameMs), "0"});
      }
      if (withMpv) {
        ChildResult m = Spawn(mpv);
        mpvCpu.push_back(m.cpuSeconds);
        if (i == 0) mpvFirst = m;
      }
      if (i == 0) {
        ours = o;
        anchor = a;
      }
      oursCpu.push_back(o.cpuSeconds);
      anchorCpu.push_back(a.cpuSeconds);
    }
    put(k + ".play.runs", std::to_string(playRuns));
    put(k + ".play.ours_cpu_s", num(median(oursCpu)));
    put(k + ".play.ours_wall_s", num(ours.wallSeconds));
    put(k + ".play.ours_rss_mb", num(ours.maxRssKb / 1024.0));
    put(k + ".play.ffmpeg_cpu_s", num(median(anchorCpu)));
    put(k + ".play.ffmpeg_wall_s", num(anchor.wallSeconds));
    put(k + ".play.ffmpeg_rss_mb", num(anchor.maxRssKb / 1024.0));
    putRatios(k + ".play.", oursCpu, anchorCpu);
    if (withMpv) {
      put(k + ".play.mpv_cpu_s", num(median(mpvCpu)));
      putRatios(k + ".play.mpv_", oursCpu, mpvCpu);
      put(k + ".play.mpv_wall_s", num(mpvFirst.wallSeconds));
      put(k + ".play.mpv_rss_mb", num(mpvFirst.maxRssKb / 1024.0));
    }
    putAll(k + ".play.", ours);

    std::fprintf(stderr, "%s: host pulling five times too slowly (10 s)\n", c.key);
    ours = Spawn({self, "play", path, "100", "10", num(c.frameMs), "0"});
    put(k + ".slow.ours_rss_mb", num(ours.maxRssKb / 1024.0));

    if (c.frameMs > 0) {
      std::fprintf(stderr, "%s: open and seek\n", c.key);
      ours = Spawn({self, "seek", path, num(c.frameMs), std::to_string(c.durationMs), "0", "20"});
      putAll(k + ".seek.", ours);
    }
  }

  // ---- 1080p: threads, two cores, the tool, wake-ups, memory, blend
  const std::string hd = dir + "/h264_aac_1920x1080_10s.mp4";
  const int uhdThreads = zorvex::AutomaticDecoderThreads(3840, 2160, 60, cores);
  put("uhd.threads", std::to_string(uhdThreads));
  {
    std::fprintf(stderr, "h264_1080p: open and seek on %d decoder threads\n", uhdThreads);
    ChildResult r = Spawn({self, "seek", hd, "40", "10000", std::to_string(uhdThreads), "20"});
    putAll("h264_1080p.seekn.", r);

    std::fprintf(stderr, "h264_1080p: two cores\n");
    ChildResult o = [&] {
      std::vector<std::string> a = twoCores;
      for (const std::string& x : {self, std::string("play"), hd, std::string("20"),
                                   std::string("60"), std::string("40"), std::string("0")}) {
        a.push_back(x);
      }
      return Spawn(a);
    }();
    ChildResult a =
        Spawn(ffmpegArgs(twoCores, {"-re", "-threads", "1", "-i", hd, "-f", "null", "-"}));
    put("h264_1080p.two_cores.ours_cpu_s", num(o.cpuSeconds));
    put("h264_1080p.two_cores.ffmpeg_cpu_s", num(a.cpuSeconds));
    putAll("h264_1080p.two_cores.", o);

#ifdef ZORVEX_TOOL_PATH
    std::fprintf(stderr, "h264_1080p: zorvex play --quiet and a bare host\n");
    std::vector<double> tool, bare;
    for (int i = 0; i < kPlayPairs; ++i) {
      const std::vector<std::string> t = {ZORVEX_TOOL_PATH, "play", "--quiet", hd};
      const std::vector<std::string> b = {ZORVEX_BARE_HOST_PATH, hd};
      if (i % 2 == 0) {
        tool.push_back(Spawn(t).cpuSeconds);
        bare.push_back(Spawn(b).cpuSeconds);
      } else {
        bare.push_back(Spawn(b).cpuSeconds);
        tool.push_back(Spawn(t).cpuSeconds);
      }
    }
    put("tool.runs", std::to_string(kPlayPairs));
    put("tool.tool_cpu_s", num(median(tool)));
    put("tool.bare_cpu_s", num(median(bare)));
    putRatios("tool.", tool, bare);
#endif

    std::fprintf(stderr, "h264_1080p: wake-ups\n");
    putAll("h264_1080p.wake.", Spawn({self, "wake", hd}));
    std::fprintf(stderr, "h264_1080p: memory over a Close and Open\n");
    putAll("h264_1080p.reopen.", Spawn({self, "reopen", hd, "4"}));
    std::fprintf(stderr, "h264_1080p: blend during playback\n");
    putAll("h264_1080p.blend.", Spawn({self, "blend", hd, "5"}));
  }

  // ---- 4K60 HEVC 10-bit
  const std::string uhd = dir + "/hevc10_aac_3840x2160_3s.mp4";
  {
    const std::string frame = num(1000.0 / 60);
    std::fprintf(stderr, "hevc10_2160p60: real-time playback on %d decoder threads\n", uhdThreads);
    const auto anchorArgs = ffmpegArgs(
        {}, {"-re", "-threads", std::to_string(uhdThreads), "-i", uhd, "-f", "null", "-"});
    std::vector<double> oursCpu, anchorCpu;
    ChildResult ours, anchor;
    for (int i = 0; i < 3; ++i) {
      ChildResult o = Spawn({self, "play", uhd, "20", "20", frame, "0"});
      ChildResult a = Spawn(anchorArgs);
      if (i == 0) {
        ours = o;
        anchor = a;
      }
      oursCpu.push_back(o.cpuSeconds);
      anchorCpu.push_back(a.cpuSeconds);
    }
    put("uhd.play.runs", "3");
    put("uhd.play.ours_cpu_s", num(median(oursCpu)));
    put("uhd.play.ours_wall_s", num(ours.wallSeconds));
    put("uhd.play.ours_rss_mb", num(ours.maxRssKb / 1024.0));
    put("uhd.play.ffmpeg_cpu_s", num(median(anchorCpu)));
    put("uhd.play.ffmpeg_wall_s", num(anchor.wallSeconds));
    put("uhd.play.ffmpeg_rss_mb", num(anchor.maxRssKb / 1024.0));
    putAll("uhd.play.", ours);

    std::fprintf(stderr, "hevc10_2160p60: one decoder thread\n");
    putAll("uhd.one.", Spawn({self, "play", uhd, "20", "20", frame, "1"}));

    std::fprintf(stderr, "hevc10_2160p60: two cores\n");
    std::vector<std::string> a2 = twoCores;
    for (const std::string& x : {self, std::string("play"), uhd, std::string("20"),
                                 std::string("20"), frame, std::string("0")}) {
      a2.push_back(x);
    }
    ChildResult o2 = Spawn(a2);
    ChildResult f2 =
        Spawn(ffmpegArgs(twoCores, {"-re", "-threads", "2", "-i", uhd, "-f", "null", "-"}));
    put("uhd.two_cores.ours_cpu_s", num(o2.cpuSeconds));
    put("uhd.two_cores.ours_wall_s", num(o2.wallSeconds));
    put("uhd.two_cores.ffmpeg_cpu_s", num(f2.cpuSeconds));
    put("uhd.two_cores.ffmpeg_wall_s", num(f2.wallSeconds));
    putAll("uhd.two_cores.", o2);

    std::fprintf(stderr, "hevc10_2160p60: open and seek, automatic and one thread\n");
    putAll("uhd.seek.", Spawn({self, "seek", uhd, frame, "3000", "0", "6"}));
    putAll("uhd.seek1.", Spawn({self, "seek", uhd, frame, "3000", "1", "6"}));
    std::fprintf(stderr, "hevc10_2160p60: memory over a Close and Open\n");
    putAll("uhd.reopen.", Spawn({self, "reopen", uhd, "2.5"}));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "decode" && argc == 3) return Decode(argv[2]);
  if (mode == "play" && (argc == 6 || argc == 7))  // THREADS may be left out: automatic
    return Play(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                argc == 7 ? std::atoi(argv[6]) : 0);
  if (mode == "seek" && argc == 7)
    return OpenAndSeek(argv[2], std::atof(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                       std::atoi(argv[6]));
  if (mode == "wake" && argc == 3) return Wakeups(argv[2]);
  if (mode == "reopen" && argc == 4) return Reopen(argv[2], std::atof(argv[3]));
  if (mode == "blend" && argc == 4) return BlendPlay(argv[2], std::atof(argv[3]));
  if (mode == "threads" && argc == 5)
    return Threads(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
  if (mode == "many" && argc == 6)
    return PlayMany(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atof(argv[5]));
  if (mode == "all" && argc == 4) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    return All(self, argv[2], argv[3]);
  }
  std::fprintf(
      stderr,
      "usage: %s all CLIP_DIR OUT | decode CLIP | play CLIP PERIOD_MS MAX_S FRAME_MS [THREADS] | "
      "seek CLIP FRAME_MS DURATION_MS THREADS SEEKS | wake CLIP | reopen CLIP SECONDS | "
      "blend CLIP SECONDS | many CLIP COUNT MAX_S FRAME_MS | threads WIDTH HEIGHT FPS\n",
      argv[0]);
  return 2;
}
