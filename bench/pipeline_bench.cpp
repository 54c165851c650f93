// Pipeline benchmarks on real clips. `zorvex_pipeline_bench all OUT` runs each
// measurement in a child process of its own (so CPU time and peak RSS from
// wait4 cover that measurement alone) next to the ffmpeg tool on the same
// clip, and writes `key value` lines to OUT for bench/report.py.
//
// Clips (made by bench/run.sh): pictures carry their index in an 11-block
// strip at the top left (block k white when bit k is set, block 10 always
// white), so a delivered picture's time is read from its pixels.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demux/demuxer.h"
#include "host/IMediaFile.h"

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
  std::mutex mutex;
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

 private:
  void Loop() {
    auto next = Clock::now();
    uint8_t buffer[8192];
    while (!stop) {
      uint32_t bytes = 0, rate = 0, channels = 0;
      if (file->ReadAudio(buffer, &bytes, &rate, &channels, 0, 0) > 0) {
        int64_t ms = 0, duration = 0;
        file->GetPositionEx(&ms, &duration);
        host->lastAudioMs = ms;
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
  explicit Instance(const std::string& clip) : path(Widen(clip)) {
    if (lib.createEx == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", ZORVEX_LIBRARY_PATH, dlerror());
      std::exit(1);
    }
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &host};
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
int Play(const std::string& clip, int periodMs, double maxSeconds, double frameMs) {
  Instance in(clip);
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
      hist += (hist.empty() ? "" : " ") + std::string(cell);
    }
    std::printf("sync_histogram %s\n", hist.c_str());
  }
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
int OpenAndSeek(const std::string& clip, double frameMs, int durationMs) {
  Instance in(clip);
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
  std::uniform_int_distribution<int> pick(500, durationMs - 1500);
  {
    Puller puller(in.file, &in.host, 20);
    int64_t current = 0;
    for (int i = 0; i < 20; ++i) {
      int target;
      do target = pick(gen);
      while (std::abs(target - current) < 2500);
      const auto t0 = Clock::now();
      in.file->SetPosEx(target);
      // Keys lie one second apart: the first picture within a second before the target.
      double ms = WaitPicture(
          in.host, t0,
          [&](const Delivery& e) {
            double t = e.index * frameMs;
            return e.index >= 0 && t >= target - 1100 && t <= target + 1000;
          },
          5000);
      if (ms < 0)
        ++failures;
      else
        seeks.push_back(ms);
      current = target;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }
  in.file->Close();
  std::printf("open_median_ms %.1f\nopen_max_ms %.1f\n", Percentile(opens, 0.5),
              Percentile(opens, 1.0));
  std::printf("seek_median_ms %.1f\nseek_max_ms %.1f\nseek_count %zu\nfailures %d\n",
              Percentile(seeks, 0.5), Percentile(seeks, 1.0), seeks.size(), failures);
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
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                           "error"};
  for (const Clip& c : clips) {
    const std::string path = dir + "/" + c.file;
    const std::string k = c.key;
    // The machine is shared: ours and the anchor alternate, and the medians count.
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::fprintf(stderr, "%s: decode-through\n", c.key);
    auto args = ffmpeg;
    for (const char* a : {"-threads", "1", "-i", path.c_str(), "-f", "null", "-"})
      args.push_back(a);
    std::vector<double> oursCpu, anchorCpu;
    ChildResult ours, anchor;
    for (int i = 0; i < 5; ++i) {
      ChildResult o = Spawn({self, "decode", path});
      ChildResult a = Spawn(args);
      if (i == 0) ours = o;
      oursCpu.push_back(o.cpuSeconds);
      anchorCpu.push_back(a.cpuSeconds);
    }
    put(k + ".decode.runs", std::to_string(oursCpu.size()));
    put(k + ".decode.ours_cpu_s", num(median(oursCpu)));
    put(k + ".decode.ffmpeg_cpu_s", num(median(anchorCpu)));
    for (auto& [key, value] : ours.values) put(k + ".decode." + key, value);

    std::fprintf(stderr, "%s: real-time playback\n", c.key);
    args = ffmpeg;
    for (const char* a : {"-re", "-threads", "1", "-i", path.c_str(), "-f", "null", "-"}) {
      args.push_back(a);
    }
    oursCpu.clear();
    anchorCpu.clear();
    const int playRuns = c.durationMs > 10000 ? 1 : 3;
    for (int i = 0; i < playRuns; ++i) {
      ChildResult o = Spawn({self, "play", path, "20", "60", num(c.frameMs)});
      ChildResult a = Spawn(args);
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
    for (auto& [key, value] : ours.values) put(k + ".play." + key, value);

    std::fprintf(stderr, "%s: host pulling five times too slowly (10 s)\n", c.key);
    ours = Spawn({self, "play", path, "100", "10", num(c.frameMs)});
    put(k + ".slow.ours_rss_mb", num(ours.maxRssKb / 1024.0));

    if (c.frameMs > 0) {
      std::fprintf(stderr, "%s: open and seek\n", c.key);
      ours = Spawn({self, "seek", path, num(c.frameMs), std::to_string(c.durationMs)});
      for (auto& [key, value] : ours.values) put(k + ".seek." + key, value);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "decode" && argc == 3) return Decode(argv[2]);
  if (mode == "play" && argc == 6)
    return Play(argv[2], std::atoi(argv[3]), std::atof(argv[4]), std::atof(argv[5]));
  if (mode == "seek" && argc == 5)
    return OpenAndSeek(argv[2], std::atof(argv[3]), std::atoi(argv[4]));
  if (mode == "all" && argc == 4) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    return All(self, argv[2], argv[3]);
  }
  std::fprintf(stderr,
               "usage: %s all CLIP_DIR OUT | decode CLIP | play CLIP PERIOD_MS MAX_S FRAME_MS | "
               "seek CLIP FRAME_MS DURATION_MS\n",
               argv[0]);
  return 2;
}
