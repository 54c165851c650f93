// SPDX-License-Identifier: LGPL-2.1-or-later
// How often the library's threads wake: while the host holds the listener
// gate (it blocks 2 s inside a log line delivered on its own thread while the
// clock wants to deliver pictures), while paused, and while playing. Prints
// the voluntary context switches of all the library's threads.
//
//   zorvex_gate_wakeups CLIP
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "host/ffmpeg_media_file.h"

namespace {

using Clock = std::chrono::steady_clock;

long SwitchesExcept(pid_t skip) {
  long total = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::stol(e->d_name) == skip) continue;
      std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
      }
    }
    closedir(d);
  }
  return total;
}

class Listener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t p3, intptr_t) override {
    if (event == kEventPicture) ++pictures;
    if (event == kEventLog && hold && std::this_thread::get_id() == host) {
      const auto* text = reinterpret_cast<const char16_t*>(p3);
      if (text != nullptr && std::u16string_view(text).find(u"SetPosEx") != std::u16string::npos) {
        hold = false;
        const long before = SwitchesExcept(gettid());
        const uint64_t waitsBefore = gate->Waits();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        switches = SwitchesExcept(gettid()) - before;
        waits = static_cast<long>(gate->Waits() - waitsBefore);
      }
    }
    return 0;
  }
  std::atomic<int> pictures{0};
  std::atomic<bool> hold{true};
  std::thread::id host = std::this_thread::get_id();
  const zorvex::ListenerGate* gate = nullptr;
  long switches = -1, waits = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zorvex_gate_wakeups CLIP\n");
    return 2;
  }
  std::string p = argv[1];
  std::u16string path(p.begin(), p.end());
  Listener listener;
  auto* file = zorvex::CFFmpegMediaFile::Create(path.c_str(), &listener, false);
  listener.gate = &file->Gate();
  if (file->Open() != 1) return 1;
  while (listener.pictures < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  file->SetPosEx(0);  // its log line comes back on this thread, inside the gate
  std::printf(
      "gate held 2 s by the host: %ld worker gate wake-ups, %ld voluntary context "
      "switches of the library's threads\n",
      listener.waits, listener.switches);
  const pid_t self = gettid();
  auto perSecond = [&](const char* what) {
    const long before = SwitchesExcept(self);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("%s: %.1f wake-ups a second\n", what, (SwitchesExcept(self) - before) / 2.0);
  };
  file->Pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  perSecond("paused");
  file->SetPosEx(0);
  file->Resume();
  perSecond("playing (no audio pulled: the clock paces the pictures)");
  file->Close();
  file->Destroy();
  return listener.switches >= 0 ? 0 : 1;
}
