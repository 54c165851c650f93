// SPDX-License-Identifier: LGPL-2.1-or-later
// Subtitle cost on the clock thread during real playback: a 1080p clip
// played through the public interface by a host pulling one 20 ms unit
// every 20 ms, with no subtitle, with a two-line ASS cue in the plain look,
// and with the same cue in the styled look, still and mid-fade (drawn anew
// for every picture). Picture events come on the clock thread, so the
// thread's CPU time between two of them is what it spent on one picture
// (taking it from the queue, the subtitle, the copy out). The modes take
// turns in each round, in a rotating order, in one process.
//   zorvex_styled_playback CLIP [seconds per play] [rounds]
// Prints `key value` lines and a table.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorvex/IMediaFile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Script(bool fading) {
  return std::string(
             "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n"
             "[V4+ Styles]\n"
             "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
             "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
             "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
             "Style: Default,Noto Sans,81,&H00FFFFFF,&H0000FFFF,&H00000000,&H00000000,0,0,0,0,"
             "100,100,0,0,1,2,0,2,0,0,40,1\n\n"
             "[Events]\n"
             "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
             "Dialogue: 0,0:00:00.00,0:01:00.00,Default,,0,0,0,,") +
         (fading ? "{\\fad(20000,0)}" : "") +
         "The quick brown fox jumps over\\Nthe lazy dog beside the river\n";
}

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Records the clock thread's CPU time between two picture events, after the
// first second (fonts loaded, caches warm).
class CostHost : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t, intptr_t) override {
    if (event == kEventEndOfStream) ended = true;
    if (event != kEventPicture || ended) return 0;
    const int64_t now = ThreadCpuNs();
    const pid_t thread = gettid();
    ++pictures;
    if (last >= 0 && thread == lastThread && pictures > 25) {
      std::lock_guard g(mutex);
      costsUs.push_back((now - last) / 1000.0);
    }
    last = ThreadCpuNs();
    lastThread = thread;
    return 0;
  }
  std::vector<double> Costs() {
    std::lock_guard g(mutex);
    return costsUs;
  }
  std::atomic<bool> ended{false};

 private:
  // Picture events are serialised (one at a time), so these need no lock.
  int64_t last = -1;
  pid_t lastThread = 0;
  int pictures = 0;
  std::mutex mutex;
  std::vector<double> costsUs;  // guarded by mutex
};

std::vector<double> PlayOnce(const std::string& media, int style, double seconds) {
  CostHost host;
  const std::u16string path(media.begin(), media.end());
  CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &host};
  params.subtitleStyle = style;
  IMediaFile* file = CreateInstanceEx(&params);
  if (file == nullptr || file->Open() != 1) {
    std::fprintf(stderr, "cannot play %s\n", media.c_str());
    std::exit(1);
  }
  std::atomic<bool> stop{false};
  std::thread puller([&] {
    auto next = Clock::now();
    std::vector<uint8_t> buffer(1 << 16);
    while (!stop) {
      uint32_t bytes = 0, rate = 0, channels = 0;
      file->ReadAudio(buffer.data(), &bytes, &rate, &channels, 0, 0);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  stop = true;
  puller.join();
  file->Close();
  DestroyInstance(file);
  return host.Costs();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(p * v.size())) - 1;
  return v[std::min(i, v.size() - 1)];
}

// A folder with the clip (linked) as movie.<ext> and, when given, a script
// beside it as movie.ass.
std::string Folder(const fs::path& root, const std::string& name, const fs::path& clip,
                   const std::string& script) {
  const fs::path dir = root / name;
  fs::create_directories(dir);
  const fs::path media = dir / ("movie" + clip.extension().string());
  fs::remove(media);
  fs::create_symlink(fs::absolute(clip), media);
  if (!script.empty()) std::ofstream(dir / "movie.ass", std::ios::binary) << script;
  return media.string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLIP [seconds per play] [rounds]\n", argv[0]);
    return 2;
  }
  const fs::path clip = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const fs::path root = fs::temp_directory_path() / ("zorvex_styled_playback_" + std::to_string(getpid()));
  struct Mode {
    const char* key;
    const char* label;
    std::string media;
    int style;
    std::vector<double> costs;
  } modes[] = {
      {"none", "no subtitle", Folder(root, "none", clip, ""), 0, {}},
      {"plain", "plain look", Folder(root, "still", clip, Script(false)), 0, {}},
      {"styled", "styled, still", Folder(root, "still", clip, Script(false)), 1, {}},
      {"styled_fade", "styled, mid-fade", Folder(root, "fade", clip, Script(true)), 1, {}},
  };
  const int count = static_cast<int>(std::size(modes));
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < count; ++k) {
      Mode& m = modes[(round + k) % count];
      const std::vector<double> costs = PlayOnce(m.media, m.style, seconds);
      m.costs.insert(m.costs.end(), costs.begin(), costs.end());
      std::fprintf(stderr, "round %d %s: %zu pictures\n", round, m.key, costs.size());
    }
  }
  fs::remove_all(root);
  const double none50 = Percentile(modes[0].costs, 0.5);
  for (const Mode& m : modes) {
    std::printf("%s_pictures %zu\n%s_p50_us %.1f\n%s_p90_us %.1f\n", m.key, m.costs.size(), m.key,
                Percentile(m.costs, 0.5), m.key, Percentile(m.costs, 0.9));
  }
  std::printf("\n| mode | pictures | p50 us | p90 us | p50 beyond no subtitle, us |\n|---|---|---|---|---|\n");
  for (const Mode& m : modes) {
    const double p50 = Percentile(m.costs, 0.5);
    std::printf("| %s | %zu | %.1f | %.1f | %.1f |\n", m.label, m.costs.size(), p50,
                Percentile(m.costs, 0.9), p50 - none50);
  }
  return 0;
}
