// SPDX-License-Identifier: LGPL-2.1-or-later
// The least a host does: load libzorvex.so, play one file to its end with a
// thread pulling 20 ms of audio every 20 ms, and look at nothing it is given.
// The anchor for the zorvex tool's own cost. Usage: zorvex_bare_host MEDIA
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "zorvex/IMediaFile.h"

namespace {

class Listener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t, intptr_t) override {
    if (event == kEventEndOfStream || event == kEventOpenFailed) ended = true;
    return 0;
  }
  std::atomic<bool> ended{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MEDIA\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(ZORVEX_LIBRARY_PATH, RTLD_NOW);
  if (lib == nullptr) return 1;
  auto createEx = reinterpret_cast<CreateInstanceExFn>(dlsym(lib, "CreateInstanceEx"));
  auto destroy = reinterpret_cast<DestroyInstanceFn>(dlsym(lib, "DestroyInstance"));
  const std::string utf8 = argv[1];
  const std::u16string path(utf8.begin(), utf8.end());  // ASCII paths only
  Listener listener;
  CreateInstanceParams params{sizeof params, path.c_str(), &listener};
  IMediaFile* file = createEx(&params);
  if (file == nullptr || file->Open() != 1) return 1;
  std::thread puller([&] {
    uint8_t buffer[8192];
    auto next = std::chrono::steady_clock::now();
    while (!listener.ended) {
      uint32_t bytes = 0, rate = 0, channels = 0;
      file->ReadAudio(buffer, &bytes, &rate, &channels, 0, 0);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  puller.join();
  file->Close();
  destroy(file);
  return 0;
}
