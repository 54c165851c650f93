// SPDX-License-Identifier: LGPL-2.1-or-later
// How long a host waits for the other audio track: Control 105 while
// playing, until the first pulled unit carries the new track's tone; beside
// it, a seek to the current position, until the first unit after it. The host pulls a unit every 20 ms, so both
// include up to 20 ms of waiting for the next pull.
//
//   zorvex_track_switch CLIP    (two audio tracks: 440 Hz first, 880 Hz second)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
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

class Quiet : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int, intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zorvex_track_switch CLIP\n");
    return 2;
  }
  const std::string clip = argv[1];
  const std::u16string path(clip.begin(), clip.end());
  Quiet listener;
  auto* file = zorvex::CFFmpegMediaFile::Create(path.c_str(), &listener, true);
  if (file->Open() != 1) {
    std::fprintf(stderr, "cannot open %s\n", clip.c_str());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::mutex m;
  // Arrival time and tone (true: above 660 Hz) of every unit pulled.
  std::vector<std::pair<Clock::time_point, bool>> units;
  std::thread puller([&] {
    uint8_t buf[7680];
    auto next = Clock::now();
    while (!stop) {
      uint32_t bytes = 0, rate = 0, ch = 0;
      if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0 && ch > 0) {
        const auto* pcm = reinterpret_cast<const int16_t*>(buf);
        const size_t frames = bytes / 2 / ch;
        int crossings = 0;
        for (size_t i = 1; i < frames; ++i) {
          if ((pcm[(i - 1) * ch] < 0) != (pcm[i * ch] < 0)) ++crossings;
        }
        const double hz = crossings / 2.0 * rate / double(frames);
        std::lock_guard g(m);
        units.emplace_back(Clock::now(), hz > 660);
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  auto firstAfter = [&](Clock::time_point from, auto pred) {
    const auto deadline = from + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      {
        std::lock_guard g(m);
        for (const auto& [at, high] : units) {
          if (at > from && pred(high)) return Ms(at - from);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1.0;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> switches, calls, seeks;
  bool high = false;
  int failures = 0;
  for (int round = 0; round < 8; ++round) {
    high = !high;
    const auto t0 = Clock::now();
    file->Control(kControlSelectTrack, kStreamAudio, high ? 2 : 1);
    calls.push_back(Ms(Clock::now() - t0));
    const double s = firstAfter(t0, [&](bool h) { return h == high; });
    if (s < 0)
      ++failures;
    else
      switches.push_back(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    int64_t pos = 0, dur = 0;
    file->GetPositionEx(&pos, &dur);
    const auto t1 = Clock::now();
    file->SetPosEx(pos);
    const double k = firstAfter(t1, [](bool) { return true; });
    if (k < 0)
      ++failures;
    else
      seeks.push_back(k);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  stop = true;
  puller.join();
  file->Close();
  file->Destroy();
  std::printf("switch_to_new_tone_median_ms %.1f\nswitch_to_new_tone_max_ms %.1f\n",
              Median(switches),
              switches.empty() ? 0 : *std::max_element(switches.begin(), switches.end()));
  std::printf("switch_call_median_ms %.1f\n", Median(calls));
  std::printf("seek_to_next_unit_median_ms %.1f\nratio_switch_to_seek %.2f\nfailures %d\n",
              Median(seeks), Median(seeks) > 0 ? Median(switches) / Median(seeks) : 0.0, failures);
  return failures == 0 ? 0 : 1;
}
