// SPDX-License-Identifier: LGPL-2.1-or-later
// A host of the free-running mode that does the least: load libzorvex.so,
// take every picture without looking at it, pull the sound as fast as it
// comes, and end at 2050. bench/free_running.sh runs it beside the ffmpeg
// tool's own decode. Usage: zorvex_free_running_host MEDIA DECODER_THREADS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/host_setup.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MEDIA DECODER_THREADS\n", argv[0]);
    return 2;
  }
  bench::EndListener listener;
  CreateInstanceParams params{};
  params.decoderThreads = static_cast<uint32_t>(std::atoi(argv[2]));
  params.freeRunning = 1;
  bench::HostedFile file(argv[1], &listener, params);
  if (!file) return 1;
  double sound = 0.0;
  uint8_t buffer[8192];
  while (!listener.ended) {
    uint32_t bytes = 0, rate = 0, channels = 0;
    if (file->ReadAudio(buffer, &bytes, &rate, &channels, 0, 0) > 0) {
      sound += static_cast<double>(bytes) / (rate * channels * 2.0);
    } else {
      // The next unit is still decoding; 10 s of sound may wait, so a few
      // milliseconds between tries cost nothing in speed.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  file.Finish();
  std::printf("pictures %ld sound %.3f\n", listener.pictures.load(), sound);
  return 0;
}
