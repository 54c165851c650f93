// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile subtitle files against the subtitle worker: each case runs in a
// child process of its own (so the peak RSS from wait4 is that case's), and
// prints the time until the worker has handed over its first overlay or
// ended ("open"), its peak RSS, and how long Stop takes 200 ms after the
// start ("close while reading", what the instance's Close waits for).
//   zorvex_subtitle_bench DIR      (DIR gets the fixture files)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/worker_interfaces.h"
#include "runtime/text_codec.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle.h"

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Releases and counts what the worker hands over instead of showing it. The two flags are atomic
// so that RunCase can poll them while the worker runs.
class CountingSink : public zorvex::SubtitleInterface {
 public:
  void PushSubtitle(zorvex::SubtitleOverlay* overlay) override {
    // The sink owns an overlay once it is pushed. Freeing it here keeps handed-over pictures from
    // piling up in the peak RSS.
    zorvex::ReleaseOverlay(overlay);
    ++pushed;
  }
  bool CanAcceptSubtitle() override { return true; }
  void OnSubtitleFileEmpty() override { empty = true; }
  std::atomic<int> pushed{0};
  std::atomic<bool> empty{false};
};

// Cue i starts at second i and lasts 900 ms: i = 75 gives number 76 and 00:01:15,000 -->
// 00:01:15,900. The hour is fixed at 00, so the times start over after 3600 cues while the numbers
// go on.
std::string SrtCue(int i, const std::string& text) {
  char t[64];
  std::snprintf(t, sizeof t, "%d\n00:%02d:%02d,000 --> 00:%02d:%02d,900\n", i + 1, i / 60 % 60,
                i % 60, i / 60 % 60, i % 60);
  // The text can be 50 MiB long, so it is joined on outside the fixed buffer. The blank line ends
  // the cue.
  return t + text + "\n\n";
}

// make writes the fixture to the path it is given; ext has no dot, main adds it.
struct Case {
  const char* name;
  std::function<void(const std::string&)> make;
  const char* ext;
};

// Prints one figure per run: the time Stop takes when stopEarly is set, otherwise the time to the
// first result. The sink is declared before the worker, so it is destroyed after it.
void RunCase(const std::string& path, bool stopEarly) {
  CountingSink sink;
  zorvex::Subtitle worker(zorvex::PathToUtf16(path));
  worker.sink = &sink;
  worker.maxWidth = 1280;
  worker.fontHeight = 54;
  worker.maxHeight = 720;
  const auto t0 = Clock::now();
  worker.Start();
  if (stopEarly) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken after the sleep, so the 200 ms are not part of the figure.
    const auto s0 = Clock::now();
    worker.Stop();
    std::printf("close_ms %.1f\n", Ms(Clock::now() - s0));
    return;
  }
  // BodyActive ends the wait for a file that yields neither an overlay nor the empty notice.
  // Polling adds about 1 ms to the figure.
  while (sink.pushed == 0 && !sink.empty && worker.BodyActive()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("open_ms %.1f pushed %d empty %d\n", Ms(Clock::now() - t0), sink.pushed.load(),
              int(sink.empty.load()));
  worker.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir);
  const Case cases[] = {
      {"sparse 3 GiB .srt",
       [](const std::string& p) {
         std::ofstream(p) << SrtCue(0, "x");
         // Growing the file leaves zero bytes after the single cue, and takes hardly any disk
         // space where the file system supports sparse files.
         std::filesystem::resize_file(p, uint64_t{3} << 30);
       },
       "srt"},
      {"60 MiB, no line end",
       [](const std::string& p) { std::ofstream(p) << std::string(60 << 20, 'x'); }, "srt"},
      {"one 50 MiB cue line",
       [](const std::string& p) { std::ofstream(p) << SrtCue(0, std::string(50 << 20, 'W')); },
       "srt"},
      {"SAMI, 200,000 nested tags (4.4 MB)",
       [](const std::string& p) {
         std::string s = "<SAMI><BODY>\n<SYNC Start=1000><P Class=ENCC>";
         // No tag is closed, so the nesting gets deeper with each pass.
         for (int i = 0; i < 200000; ++i) s += "<i><b>x";
         s += "\n<SYNC Start=2000>\n</BODY></SAMI>\n";
         std::ofstream(p) << s;
       },
       "smi"},
      {"eight 4,000-line cues (0.5 MB)",
       [](const std::string& p) {
         std::string s;
         for (int c = 0; c < 8; ++c) {
           std::string text;
           for (int l = 0; l < 4000; ++l) text += "ab\n";
           // SrtCue adds two line ends itself; dropping this one leaves a single blank line
           // between cues.
           text.pop_back();
           s += SrtCue(c, text);
         }
         std::ofstream(p) << s;
       },
       "srt"},
      {"200,000 cues",
       [](const std::string& p) {
         std::string s;
         for (int i = 0; i < 200000; ++i) s += SrtCue(i, "a line of text");
         std::ofstream(p) << s;
       },
       "srt"},
      {"25 MB UTF-16 file",
       [](const std::string& p) {
         std::u16string s = u"\uFEFF";
         // The size counts 16-bit units: 12 << 20 of them are 12,582,912, or about 25 MB once
         // written as bytes.
         for (int i = 0; s.size() < (12u << 20); ++i) {
           // The literal is split because a hex escape takes in every hex digit after it: the "a"
           // of "ais" would otherwise become part of \xA7.
           s += zorvex::Utf8ToUtf16(SrtCue(i,
                                           "Fran\xC3\xA7"
                                           "ais \xE4\xB8\xAD\xE6\x96\x87 text"));
         }
         std::string bytes(reinterpret_cast<const char*>(s.data()), s.size() * 2);
         std::ofstream(p, std::ios::binary) << bytes;
       },
       "srt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir + "/case" + std::to_string(n++) + "." + c.ext;
    c.make(path);
    for (bool stopEarly : {false, true}) {
      // Text still buffered at the fork would be copied into the child and printed twice.
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        RunCase(path, stopEarly);
        std::fflush(stdout);
        // _exit skips the exit handlers inherited from the parent and does not flush stdio, hence
        // the flush before it.
        _exit(0);
      }
      int status = 0;
      rusage usage{};
      // Linux gives ru_maxrss in KiB, so 51200 prints as 50.0 MiB. The status is printed raw: exit
      // code 1 shows as 256, death by signal 9 as 9 (plus 128 with a core dump).
      wait4(pid, &status, 0, &usage);
      std::printf("  %-36s %s peak_rss_mib %.1f exit %d\n", c.name,
                  stopEarly ? "(stop at 200 ms)" : "(to first overlay)", usage.ru_maxrss / 1024.0,
                  status);
    }
    std::filesystem::remove(path);
  }
  return 0;
}
