// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

#include "runtime/text_codec.h"

namespace zorvex::test {

namespace fs = std::filesystem;

// Makes the files that tests share and puts time limits on waits and blocking calls. Fixtures are
// written under a temporary name in the target's own directory and then linked or renamed into
// place, so another process finds a whole file or none. MakeClip keeps a clip that already exists,
// whereas WriteFixtureFile, and JoinFixtures through it, replace the old file. MustReturn ends the
// whole process on a timeout instead of failing one test.
std::string MakeClip(const std::string& name, const std::string& args) {
  fs::path dir(ZORVEX_TEST_FIXTURE_DIR);
  fs::create_directories(dir);
  fs::path target = dir / name;
  // Only the name is compared: a clip made with other args is returned unchanged, so new args need
  // a new name.
  if (fs::exists(target)) return target.string();
  // The extension stays last because ffmpeg picks the container from it: clip.mp4 in process 123
  // becomes clip.tmp123.mp4.
  fs::path tmp = dir / (target.stem().string() + ".tmp" + std::to_string(getpid()) +
                        target.extension().string());
  std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + tmp.string() + "'";
  int rc = std::system(cmd.c_str());
  if (rc != 0 || !fs::exists(tmp)) {
    throw std::runtime_error("ffmpeg could not make fixture " + name + ": " + cmd);
  }
  // The first maker's clip stays: an encoder run beside other work need not
  // give the same bytes twice (x265 does not), and a clip replaced after a
  // test made its reference from it would fail that test.
  if (::link(tmp.c_str(), target.c_str()) != 0 && errno != EEXIST) {
    // Saved first, since removing the file may change errno.
    const int err = errno;
    fs::remove(tmp);
    throw std::runtime_error("could not place fixture " + name + ": " + std::strerror(err));
  }
  // The link gave the same data a second name, so this leaves the target intact; if another
  // process was first, it discards this copy.
  fs::remove(tmp);
  return target.string();
}

std::string WriteFixtureFile(const std::string& name, std::string_view bytes) {
  fs::path path = fs::path(ZORVEX_TEST_FIXTURE_DIR) / name;
  fs::create_directories(path.parent_path());
  // Tests run as parallel processes that share fixtures: truncating in place
  // would let another one's ffmpeg read a half-written file.
  static std::atomic<unsigned> serial{0};
  fs::path tmp = path;
  // The pid keeps processes apart, the serial keeps calls within one process apart.
  tmp += ".tmp" + std::to_string(getpid()) + "." + std::to_string(serial++);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("could not write fixture " + name);
  }
  // The stream is closed by now, and the rename replaces an old file in one step; a reader that
  // has the old one open keeps its contents.
  fs::rename(tmp, path);
  return path.string();
}

std::string JoinFixtures(const std::string& name, std::initializer_list<std::string> parts) {
  std::string bytes;
  for (const std::string& part : parts) {
    std::ifstream in(part, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every part has been read by now, so name may be one of the parts.
  return WriteFixtureFile(name, bytes);
}

std::string OutputDir(const std::string& sub) {
  fs::path dir = fs::path(ZORVEX_TEST_OUTPUT_DIR) / sub;
  fs::create_directories(dir);
  return dir.string();
}

std::string FreshDir(const std::string& name) {
  fs::path dir =
      fs::path(ZORVEX_TEST_FIXTURE_DIR) / "dirs" / (name + "." + std::to_string(getpid()));
  // Clears what an earlier process with the same pid, or an earlier call with this name, left
  // behind.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::u16string ToU16(std::string_view utf8) { return Utf8ToUtf16(utf8); }
std::string ToUtf8(std::u16string_view text) { return Utf16ToUtf8(text); }

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    // One last check, as the condition may have come true during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void MustReturn(const char* what, int timeoutMs, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread t([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  if (f.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
    std::fprintf(stderr, "FATAL: %s did not return within %d ms (deadlock)\n", what, timeoutMs);
    std::fflush(stderr);
    // A stuck thread cannot be joined, and destroying it while joinable would call std::terminate.
    // _exit also skips exit handlers and static destructors, which could block on the same
    // deadlock.
    _exit(3);
  }
  t.join();
}

}  // namespace zorvex::test
