// SPDX-License-Identifier: LGPL-2.1-or-later
// The least a host does: load libzorvex.so, play one file to its end with a
// thread pulling 20 ms of audio every 20 ms, and look at nothing it is given.
// The anchor for the zorvex tool's own cost. Usage: zorvex_bare_host MEDIA
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/host_setup.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MEDIA\n", argv[0]);
    return 2;
  }
  bench::EndListener listener;
  bench::HostedFile file(argv[1], &listener);
  if (!file) return 1;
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
  return 0;
}
