// SPDX-License-Identifier: LGPL-2.1-or-later
// Soak: host threads loop create, open a random clip, pull audio, pause,
// resume, three random seeks, close, destroy, for the given seconds, while
// some cycles take the orders hosts get wrong: reopen after the end, seek
// while the listener is slow, close from a log line inside Open; while
// every log line goes through the registry to its instance's listener, and
// two instances whose listeners call each other are seeked every 2 ms.
// Afterwards the process must be back where it started: threads, open
// descriptors, heap;
// and no single call may have taken longer than 2 s.
//
//   zorvex_soak [seconds=60] [threads=16]
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zorvex/IMediaFile.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zorvex::test::MakeClip;

struct Library {
  CreateInstanceFn create = nullptr;
  CreateInstanceExFn createEx = nullptr;
  DestroyInstanceFn destroy = nullptr;
};

Library Load() {
  void* h = dlopen(ZORVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    std::exit(2);
  }
  Library l;
  l.create = reinterpret_cast<CreateInstanceFn>(dlsym(h, "CreateInstance"));
  l.createEx = reinterpret_cast<CreateInstanceExFn>(dlsym(h, "CreateInstanceEx"));
  l.destroy = reinterpret_cast<DestroyInstanceFn>(dlsym(h, "DestroyInstance"));
  return l;
}

size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;  // for /proc/self/fd this includes opendir's own, in every count alike
}

size_t HeapBytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::atomic<uint64_t> logLines{0}, pictures{0}, ends{0}, openFailures{0}, cycles{0}, audioUnits{0};

std::atomic<uint64_t> closesFromOpen{0};

class Listener : public IMediaFileListener {
 public:
  // Spent inside each picture call.
  int slowMs = 0;
  // A log line on this thread (the one calling Open) closes the instance.
  std::atomic<std::thread::id> closeOnLogFrom{};
  std::atomic<int> endsSeen{0};

  int OnEvent(IMediaFile* sender, int event, intptr_t p1, intptr_t, intptr_t p3,
              intptr_t) override {
    if (event == kEventLog && closeOnLogFrom.load() == std::this_thread::get_id()) {
      closeOnLogFrom = std::thread::id();
      sender->Close();
      ++closesFromOpen;
    }
    if (event == kEventPicture && slowMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    }
    if (event == kEventEndOfStream) ++endsSeen;
    if (event == kEventLog && p3 != 0) {
      // Read the whole line, as a host that prints it would.
      const auto* text = reinterpret_cast<const char16_t*>(p3);
      size_t n = 0;
      while (text[n] != 0) ++n;
      if (n > 0) ++logLines;
    } else if (event == kEventPicture && p1 != 0) {
      const auto* info = reinterpret_cast<const PictureInfo*>(p1);
      volatile uint8_t sink = info->data[0] ^ info->data[info->size - 1];
      (void)sink;
      ++pictures;
    } else if (event == kEventEndOfStream) {
      ++ends;
    } else if (event == kEventOpenFailed) {
      ++openFailures;
    }
    return 0;
  }
};

struct Longest {
  std::mutex mutex;
  double ms = 0;
  std::string call;
  void Note(double t, const char* what) {
    std::lock_guard g(mutex);
    if (t > ms) {
      ms = t;
      call = what;
    }
  }
} longest;

template <class F>
auto Timed(const char* what, F&& f) {
  const auto t0 = Clock::now();
  struct Note {
    const char* what;
    Clock::time_point t0;
    ~Note() {
      longest.Note(std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), what);
    }
  } note{what, t0};
  return f();
}

void PullFor(IMediaFile* file, int ms) {
  uint8_t buf[8192];
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  auto next = Clock::now();
  while (Clock::now() < end) {
    uint32_t bytes = 0, rate = 0, ch = 0;
    if (Timed("ReadAudio", [&] { return file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0); }) > 0) {
      ++audioUnits;
    }
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
}

void Cycle(const Library& lib, const std::u16string& path, std::mt19937& rng) {
  Listener listener;
  IMediaFile* file = Timed("CreateInstance", [&] {
    if (rng() % 2 == 0) return lib.create(path.c_str(), &listener);
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &listener};
    return lib.createEx(&params);
  });
  if (file == nullptr) std::abort();
  const unsigned order = rng() % 4;  // 0: plain, 1: reopen after the end, 2: slow, 3: close in Open
  if (order == 2) listener.slowMs = 8;
  if (order == 3) listener.closeOnLogFrom = std::this_thread::get_id();
  if (Timed("Open", [&] { return file->Open(); }) == 1) {
    int64_t pos = 0, duration = 0;
    file->GetPositionEx(&pos, &duration);
    PullFor(file, 100 + static_cast<int>(rng() % 300));
    Timed("Pause", [&] {
      file->Pause();
      return 0;
    });
    PullFor(file, 40);
    Timed("Resume", [&] { return file->Resume(); });
    for (int i = 0; i < 3; ++i) {
      const int64_t to = duration > 0 ? static_cast<int64_t>(rng() % duration) : 0;
      Timed("SetPosEx", [&] { return file->SetPosEx(to); });
      PullFor(file, 30 + static_cast<int>(rng() % 100));
    }
    if (order == 1) {
      Timed("SetPosEx", [&] { return file->SetPosEx(duration); });
      const auto until = Clock::now() + std::chrono::milliseconds(600);
      while (listener.endsSeen == 0 && Clock::now() < until) PullFor(file, 20);
      Timed("Close", [&] {
        file->Close();
        return 0;
      });
      if (Timed("Open", [&] { return file->Open(); }) == 1) PullFor(file, 100);
    }
  }
  Timed("Close", [&] {
    file->Close();
    return 0;
  });
  Timed("DestroyInstance", [&] {
    lib.destroy(file);
    return 0;
  });
  ++cycles;
}

std::atomic<uint64_t> crossCalls{0};

// Calls the other instance on every picture: its position, its kind, or a
// seek to where it is with a pause and resume.
class CrossListener : public IMediaFileListener {
 public:
  std::atomic<IMediaFile*> other{nullptr};
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t, intptr_t) override {
    IMediaFile* o = other;
    if (event == kEventPicture && o != nullptr) {
      int64_t pos = 0, duration = 0;
      switch (crossCalls++ % 3) {
        case 0:
          Timed("GetPosition (cross)", [&] { return o->GetPosition(&pos, &duration); });
          break;
        case 1:
          Timed("IsAudioOnly (cross)", [&] { return o->IsAudioOnly(); });
          break;
        default:
          // Each raises a line of the other instance inside this listener
          // call, while the other's listener may do the same to this one.
          if (o->GetPositionEx(&pos, &duration) == 1) {
            Timed("SetPosEx (cross)", [&] { return o->SetPosEx(pos); });
          }
          Timed("Pause (cross)", [&] {
            o->Pause();
            return 0;
          });
          Timed("Resume (cross)", [&] { return o->Resume(); });
          break;
      }
      ++pictures;
    }
    if (event == kEventLog) ++logLines;
    return 0;
  }
};

// Two instances whose listeners call each other, while one host thread seeks
// both every 2 ms and another pulls their sound, until the deadline.
void CrossPair(const Library& lib, const std::u16string& path, Clock::time_point deadline) {
  CrossListener la, lb;
  IMediaFile* a = lib.create(path.c_str(), &la);
  IMediaFile* b = lib.create(path.c_str(), &lb);
  if (a == nullptr || b == nullptr) std::abort();
  la.other = b;
  lb.other = a;
  while (Clock::now() < deadline) {
    if (a->Open() != 1 || b->Open() != 1) std::abort();
    const auto round = std::min(deadline, Clock::now() + std::chrono::seconds(5));
    std::thread seeker([&] {
      int64_t t = 0;
      while (Clock::now() < round) {
        Timed("SetPosEx (cross)", [&] { return a->SetPosEx(t); });
        Timed("SetPosEx (cross)", [&] { return b->SetPosEx(3000 - t); });
        t = (t + 40) % 3000;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    while (Clock::now() < round) {
      PullFor(a, 20);
      PullFor(b, 20);
    }
    seeker.join();
    // After Close no event of a comes, so b's listener is the only one left
    // that may call a, and it still may: a stays alive until both are closed.
    a->Close();
    b->Close();
    ++cycles;
  }
  la.other = nullptr;
  lb.other = nullptr;
  lib.destroy(a);
  lib.destroy(b);
}

std::vector<std::u16string> MakeFixtures() {
  const std::string av = MakeClip("soak_av_640x360_4s.mp4",
                                  "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=44100 -t 4 -c:v libx264 -pix_fmt "
                                  "yuv420p -g 25 -c:a aac -ac 2");
  const std::string video = MakeClip("soak_video_320x240_3s.mp4",
                                     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 "
                                     "-pix_fmt yuv420p -g 25");
  const std::string audio = MakeClip("soak_pcm_48000_3s.wav",
                                     "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 3 "
                                     "-c:a pcm_s16le");
  const std::string mp3 = MakeClip("soak_mp3_22050_3s.mp3",
                                   "-f lavfi -i sine=frequency=300:sample_rate=22050 -t 3 -c:a "
                                   "libmp3lame");
  // A clip with a subtitle file beside it, and a file that is no media.
  const fs::path dir = fs::path(ZORVEX_TEST_FIXTURE_DIR) / "soak";
  fs::create_directories(dir);
  fs::copy_file(av, dir / "subbed.mp4", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "subbed.srt") << "1\n00:00:00,000 --> 00:00:02,000\nFirst line\n\n"
                                       "2\n00:00:02,000 --> 00:00:04,000\nSecond line\n\n";
  std::ofstream(dir / "broken.mp4") << "not a media file";
  // Its subtitle stream has no decoder here: Open logs while it opens.
  std::ofstream(dir / "cue.vtt") << "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n";
  const std::string vtt =
      MakeClip("soak_vtt_320x240_2s.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -i " +
                                              (dir / "cue.vtt").string() +
                                              " -t 2 -map 0 -map 1 -c:v libx264 -pix_fmt yuv420p "
                                              "-c:s webvtt");
  {
    std::ifstream in(vtt, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string from = "D_WEBVTT/SUBTITLES";
    const size_t at = data.find(from);
    if (at != std::string::npos) {
      data.replace(at, from.size(), std::string("S_HDMV/TEXTST") + std::string(5, '\0'));
    }
    std::ofstream(dir / "textst.mkv", std::ios::binary) << data;
  }
  std::vector<std::u16string> out;
  for (const std::string& p : {av, video, audio, mp3, (dir / "subbed.mp4").string(),
                               (dir / "broken.mp4").string(), (dir / "textst.mkv").string()}) {
    out.push_back(zorvex::test::ToU16(p));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 16;
  const Library lib = Load();
  const std::vector<std::u16string> fixtures = MakeFixtures();

  // One cycle of each fixture first, so one-time set-up (fonts, codecs) is
  // not counted as growth.
  {
    std::mt19937 rng(1);
    for (const auto& f : fixtures) Cycle(lib, f, rng);
  }
  malloc_trim(0);
  const size_t threads0 = CountEntries("/proc/self/task");
  const size_t fds0 = CountEntries("/proc/self/fd");
  const size_t heap0 = HeapBytes();

  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> hosts;
  for (int t = 0; t < threads; ++t) {
    hosts.emplace_back([&, t] {
      std::mt19937 rng(1000 + t);
      while (Clock::now() < deadline) {
        Cycle(lib, fixtures[rng() % fixtures.size()], rng);
      }
    });
  }
  // Beside them, a pair of instances whose listeners call each other.
  hosts.emplace_back([&] { CrossPair(lib, fixtures[0], deadline); });
  size_t peakThreads = 0;
  while (Clock::now() < deadline) {
    peakThreads = std::max(peakThreads, CountEntries("/proc/self/task"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  for (auto& h : hosts) h.join();

  // Detached bodies (none expected) would still be ending: give them time.
  zorvex::test::WaitFor([&] { return CountEntries("/proc/self/task") <= threads0; }, 10000);
  malloc_trim(0);
  const size_t threads1 = CountEntries("/proc/self/task");
  const size_t fds1 = CountEntries("/proc/self/fd");
  const size_t heap1 = HeapBytes();
  const long long heapDelta = static_cast<long long>(heap1) - static_cast<long long>(heap0);

  std::printf(
      "soak: %d s, %d host threads, %llu cycles, %llu pictures, %llu audio units, "
      "%llu log lines, %llu ends, %llu open failures, %llu closes from inside Open, "
      "%llu calls from one listener into the other instance\n",
      seconds, threads, (unsigned long long)cycles.load(), (unsigned long long)pictures.load(),
      (unsigned long long)audioUnits.load(), (unsigned long long)logLines.load(),
      (unsigned long long)ends.load(), (unsigned long long)openFailures.load(),
      (unsigned long long)closesFromOpen.load(), (unsigned long long)crossCalls.load());
  std::printf(
      "soak: threads %zu -> %zu (peak %zu), fds %zu -> %zu, heap %zu -> %zu (%+lld bytes)\n",
      threads0, threads1, peakThreads, fds0, fds1, heap0, heap1, heapDelta);
  std::printf("soak: longest call %.1f ms (%s)\n", longest.ms, longest.call.c_str());

  bool ok = true;
  if (threads1 > threads0) {
    std::printf("FAIL: %zu threads left over\n", threads1 - threads0);
    ok = false;
  }
  if (fds1 > fds0) {
    std::printf("FAIL: %zu descriptors left open\n", fds1 - fds0);
    ok = false;
  }
  // The allocator keeps some slack; a leak per cycle would show as megabytes.
  if (heapDelta > 4ll << 20) {
    std::printf("FAIL: heap grew by %lld bytes\n", heapDelta);
    ok = false;
  }
  if (longest.ms > 2000.0) {
    std::printf("FAIL: a call took %.1f ms\n", longest.ms);
    ok = false;
  }
  if (cycles == 0 || logLines == 0 || crossCalls == 0) {
    std::printf("FAIL: nothing ran\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
