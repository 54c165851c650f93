// SPDX-License-Identifier: LGPL-2.1-or-later
// How long a host waits for the first picture of a seek, exact against
// key-picture seeks: SetPosEx (landing on the key picture at or before the
// target) and Control(kControlSeekExact) (decoding from there to the
// target), alternating over the same targets while playing, audio pulled
// every 20 ms. The time runs from the call to the first picture event after
// it.
//
//   zorvex_exact_seek CLIP [SEEKS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zorvex/IMediaFile.h"
#include "bench/timing.h"
#include "host/ffmpeg_media_file.h"

namespace {

using zorvex::bench::Clock;
using zorvex::bench::Median;
using zorvex::bench::Ms;

class PictureClock : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t, intptr_t) override {
    if (event != kEventPicture) return 0;
    std::lock_guard g(m);
    last = Clock::now();
    ++count;
    cv.notify_all();
    return 0;
  }
  // The arrival of the first picture after the seen-th; false after 5 s.
  bool WaitAfter(uint64_t seen, Clock::time_point* at) {
    std::unique_lock g(m);
    if (!cv.wait_for(g, std::chrono::seconds(5), [&] { return count > seen; })) return false;
    *at = last;
    return true;
  }
  uint64_t Count() {
    std::lock_guard g(m);
    return count;
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  Clock::time_point last{};  // guarded by m
  uint64_t count = 0;        // guarded by m
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zorvex_exact_seek CLIP [SEEKS]\n");
    return 2;
  }
  const std::string clip = argv[1];
  const int seeks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::u16string path(clip.begin(), clip.end());
  PictureClock listener;
  auto* file = zorvex::CFFmpegMediaFile::Create(path.c_str(), &listener, true);
  if (file->Open() != 1) {
    std::fprintf(stderr, "cannot open %s\n", clip.c_str());
    return 1;
  }
  int64_t pos = 0, durationMs = 0;
  file->GetPositionEx(&pos, &durationMs);
  std::atomic<bool> stop{false};
  std::thread puller([&] {
    uint8_t buf[7680];
    auto next = Clock::now();
    while (!stop) {
      uint32_t bytes = 0, rate = 0, ch = 0;
      file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> pick(500, std::max<int64_t>(durationMs - 1500, 600));
  std::vector<double> key, exact;
  for (int i = 0; i < seeks * 2; ++i) {
    // Each target twice in a row, key picture first, then exact.
    static int64_t target = 0;
    if (i % 2 == 0) target = pick(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const uint64_t seen = listener.Count();
    const Clock::time_point start = Clock::now();
    if (i % 2 == 0) {
      file->SetPosEx(target);
    } else {
      file->Control(kControlSeekExact, target, 0);
    }
    Clock::time_point at;
    if (!listener.WaitAfter(seen, &at)) {
      std::fprintf(stderr, "no picture after the seek to %lld\n", static_cast<long long>(target));
      continue;
    }
    (i % 2 == 0 ? key : exact).push_back(Ms(at - start));
  }
  stop = true;
  puller.join();
  file->Close();
  file->Destroy();
  std::printf("seeks %zu\nkey median %.1f max %.1f\nexact median %.1f max %.1f\nratio %.2f\n",
              key.size(), Median(key), key.empty() ? 0 : *std::max_element(key.begin(), key.end()),
              Median(exact), exact.empty() ? 0 : *std::max_element(exact.begin(), exact.end()),
              Median(key) > 0 ? Median(exact) / Median(key) : 0.0);
  return 0;
}
