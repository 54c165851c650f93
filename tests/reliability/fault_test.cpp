// SPDX-License-Identifier: LGPL-2.1-or-later
// Faults a host or the file system can cause: listeners that block or tear
// the instance down from inside a call, files that vanish or shrink while
// playing, crowded folders, a size jump between clips, and a picture buffer
// that cannot be allocated.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;
using test::Library;
using test::RecordedEvent;
using test::RecordingListener;
using Clock = std::chrono::steady_clock;

std::string AvClip() {
  return test::MakeClip("rel_av_640x360_3s.mp4",
                        "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
                        "sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -pix_fmt yuv420p "
                        "-g 25 -c:a aac -ac 2");
}

std::string ShortVideoClip() {
  return test::MakeClip("rel_video_320x240_1s.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -pix_fmt "
                        "yuv420p -g 25");
}

std::string AudioOnlyClip() {
  return test::MakeClip(
      "rel_pcm_44100_2s.wav",
      "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 2 -c:a pcm_s16le");
}

std::string Clip4k() {
  return test::MakeClip("rel_3840x2160_1s.mp4",
                        "-f lavfi -i testsrc2=size=3840x2160:rate=5 -t 1 -c:v libx264 -preset "
                        "ultrafast -crf 40 -pix_fmt yuv420p");
}

using test::MustReturn;

struct Host {
  RecordingListener listener;
  IMediaFile* file = nullptr;
  std::u16string path;
  explicit Host(const std::string& p) : path(test::ToU16(p)) {
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &listener};
    file = Library().createEx(&params);
  }
  ~Host() {
    if (file != nullptr) Library().destroy(file);
  }
};

// Pulls audio every 20 ms like an audio device until stopped.
class Puller {
 public:
  explicit Puller(IMediaFile* f) : file(f), thread([this] { Loop(); }) {}
  ~Puller() { Stop(); }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  std::atomic<int> units{0};

 private:
  void Loop() {
    uint8_t buf[8192];
    while (!stop) {
      uint32_t bytes = 0, rate = 0, ch = 0;
      if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0) ++units;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  IMediaFile* file;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// A listener that blocks for a long time inside its first picture, then
// reads every byte of it: anything freed under it shows up under ASan.
class BlockingListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t p1, intptr_t, intptr_t, intptr_t) override {
    if (event != kEventPicture || blocked.exchange(true)) return 0;
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(6000));
    const auto* info = reinterpret_cast<const PictureInfo*>(p1);
    crcAfterBlock = test::Crc32(info->data, static_cast<size_t>(info->size));
    returnedAt = Clock::now();
    returned = true;
    return 0;
  }
  std::atomic<bool> blocked{false}, entered{false}, returned{false};
  std::atomic<uint32_t> crcAfterBlock{0};
  Clock::time_point returnedAt;
};

// Close gives up on a listener that blocks past its 5000 ms stop and leaves
// what the blocked body still uses to the next Open; DestroyInstance waits
// for the call, since no event may reach the host after it returns.
TEST(FaultListener, BlockingSixSecondsWhileTheHostClosesOrDestroys) {
  // Both at once so the test costs one block, not two.
  BlockingListener closeListener, destroyListener;
  const std::u16string path = test::ToU16(AvClip());
  IMediaFile* closing = Library().create(path.c_str(), &closeListener);
  IMediaFile* destroyed = Library().create(path.c_str(), &destroyListener);
  ASSERT_EQ(closing->Open(), 1);
  ASSERT_EQ(destroyed->Open(), 1);
  ASSERT_TRUE(
      test::WaitFor([&] { return closeListener.entered && destroyListener.entered; }, 5000));
  Clock::time_point closeCalledAt, closedAt, destroyedAt;
  std::thread closer([&] {
    closeCalledAt = Clock::now();
    MustReturn("Close under a blocked listener", 20000, [&] { closing->Close(); });
    closedAt = Clock::now();
  });
  std::thread destroyer([&] {
    MustReturn("DestroyInstance under a blocked listener", 20000,
               [&] { Library().destroy(destroyed); });
    destroyedAt = Clock::now();
  });
  closer.join();
  destroyer.join();
  EXPECT_TRUE(destroyListener.returned);
  // returnedAt is written before returned is set.
  ASSERT_TRUE(test::WaitFor([&] { return closeListener.returned.load(); }, 5000));
  EXPECT_LT(closedAt, closeListener.returnedAt) << "Close waits 5000 ms, not for the listener";
  EXPECT_LT(closedAt - closeCalledAt, std::chrono::milliseconds(5800));
  EXPECT_GE(destroyedAt, destroyListener.returnedAt);
  EXPECT_FALSE(closing->IsOpen());
  // The closed instance plays again once the blocked body has ended.
  EXPECT_TRUE(test::WaitFor([&] { return closing->Open() == 1; }, 3000));
  closing->Close();
  Library().destroy(closing);
}

enum class Action { kClose, kDestroy };

struct ReentryCase {
  const char* name;
  int event;
  Action action;
};

// Closes or destroys the instance from inside the first call of one event
// kind, on whatever thread brings it; the rest of the run must neither hang
// nor touch freed memory, and a destroyed instance sends nothing more.
TEST(FaultListener, CloseOrDestroyFromInsideEachEventKind) {
  const ReentryCase cases[] = {
      {"picture on the clock thread", kEventPicture, Action::kClose},
      {"picture on the clock thread", kEventPicture, Action::kDestroy},
      {"end of stream on the Demuxer thread", kEventEndOfStream, Action::kClose},
      {"end of stream on the Demuxer thread", kEventEndOfStream, Action::kDestroy},
      {"playback started on the clock thread", kEventPlaybackStarted, Action::kClose},
      {"playback started on the clock thread", kEventPlaybackStarted, Action::kDestroy},
      {"open failed on the host thread", kEventOpenFailed, Action::kClose},
      {"open failed on the host thread", kEventOpenFailed, Action::kDestroy},
      {"log line inside Pause on the host thread", kEventLog, Action::kClose},
      {"log line inside Pause on the host thread", kEventLog, Action::kDestroy},
  };
  const std::string broken = test::WriteFixtureFile("rel_not_media.mp4", "this is no media file");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.action == Action::kClose ? ", Close" : ", Destroy"));
    std::string clip = c.event == kEventEndOfStream  ? ShortVideoClip()
                       : c.event == kEventOpenFailed ? broken
                                                     : AvClip();
    Host host(clip);
    ASSERT_NE(host.file, nullptr);
    std::atomic<std::thread::id> pauseThread{};
    std::atomic<bool> acted{false}, actionReturned{false};
    std::atomic<size_t> eventsAtDestroy{0};
    host.listener.hook = [&](IMediaFile* sender, const RecordedEvent& e) {
      if (e.event != c.event || acted) return;
      if (c.event == kEventLog && (std::this_thread::get_id() != pauseThread.load() ||
                                   e.text.find("Pause") == std::string::npos)) {
        return;
      }
      acted = true;
      if (c.action == Action::kClose) {
        sender->Close();
      } else {
        eventsAtDestroy = host.listener.Events().size();
        Library().destroy(sender);
      }
      actionReturned = true;
    };
    MustReturn("Open", 10000, [&] { host.file->Open(); });
    if (c.event == kEventLog) {
      ASSERT_TRUE(host.listener.WaitForCount(kEventPicture, 3, 5000));
      MustReturn("Pause", 10000, [&] {
        pauseThread = std::this_thread::get_id();
        host.file->Pause();
      });
    }
    ASSERT_TRUE(test::WaitFor([&] { return actionReturned.load(); }, 10000)) << "never acted";
    if (c.action == Action::kDestroy) {
      host.file = nullptr;
      // Nothing more arrives from a destroyed instance.
      EXPECT_FALSE(
          test::WaitFor([&] { return host.listener.Events().size() > eventsAtDestroy; }, 300));
    } else {
      EXPECT_TRUE(test::WaitFor([&] { return !host.file->IsOpen(); }, 5000));
      // Closed from inside: the host can still open it again and end it (the
      // hook has acted and stays quiet).
      if (c.event != kEventOpenFailed) {
        MustReturn("Open after a Close from inside", 10000,
                   [&] { EXPECT_EQ(host.file->Open(), 1); });
        EXPECT_TRUE(host.listener.WaitForCount(kEventPicture, 1, 5000));
      }
      MustReturn("DestroyInstance", 10000, [&] {
        Library().destroy(host.file);
        host.file = nullptr;
      });
    }
  }
}

// Audio-only files announce their start from the host's audio thread inside
// ReadAudio.
TEST(FaultListener, DestroyFromInsidePlaybackStartedInReadAudio) {
  for (Action action : {Action::kClose, Action::kDestroy}) {
    Host host(AudioOnlyClip());
    std::atomic<bool> done{false};
    host.listener.hook = [&](IMediaFile* sender, const RecordedEvent& e) {
      if (e.event != kEventPlaybackStarted || done) return;
      if (action == Action::kClose) {
        sender->Close();
      } else {
        Library().destroy(sender);
      }
      done = true;
    };
    ASSERT_EQ(host.file->Open(), 1);
    IMediaFile* file = host.file;
    MustReturn("ReadAudio", 10000, [&] {
      uint8_t buf[8192];
      for (int i = 0; i < 500 && !done; ++i) {
        uint32_t bytes = 0, rate = 0, ch = 0;
        file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    EXPECT_TRUE(done);
    if (action == Action::kDestroy) host.file = nullptr;
  }
}

std::string CopyInto(const std::string& dir, const std::string& from, const std::string& name) {
  const std::string to = dir + "/" + name;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

struct FileFault {
  const char* name;
  std::function<void(const std::string&)> apply;
};

// The media file changes under a playing instance: it must keep going or end,
// and Close must come back.
TEST(FaultFile, MediaDeletedOrTruncatedWhilePlaying) {
  const FileFault faults[] = {
      {"deleted", [](const std::string& p) { fs::remove(p); }},
      {"truncated to a third",
       [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
      {"truncated to nothing", [](const std::string& p) { fs::resize_file(p, 0); }},
      {"overwritten with zeros",
       [](const std::string& p) {
         std::string zeros(fs::file_size(p), '\0');
         std::ofstream(p, std::ios::binary | std::ios::in) << zeros;
       }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    const std::string dir = test::FreshDir("rel_media_fault");
    Host host(CopyInto(dir, AvClip(), "clip.mp4"));
    ASSERT_EQ(host.file->Open(), 1);
    Puller puller(host.file);
    ASSERT_TRUE(host.listener.WaitForCount(kEventPicture, 5, 5000));
    f.apply(test::ToUtf8(host.path));
    // Either the rest plays out to the end or it stops; a seek into the
    // damaged part must not hang the Demuxer either.
    host.file->SetPosEx(2000);
    host.listener.WaitForCount(kEventEndOfStream, 1, 6000);
    puller.Stop();
    MustReturn("Close of a damaged file", 10000, [&] { host.file->Close(); });
  }
}

// The subtitle file is found by the listing, then gone (or never readable)
// when the worker reads it: playback goes on without it.
TEST(FaultFile, SubtitleFileGoneBetweenDiscoveryAndReading) {
  const FileFault faults[] = {
      {"dangling link",
       [](const std::string& dir) { fs::create_symlink(dir + "/nowhere.srt", dir + "/clip.srt"); }},
      {"deleted right after Open", nullptr},
  };
  const std::string srt = "1\n00:00:00,000 --> 00:00:05,000\nHello\n\n";
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    const std::string dir = test::FreshDir("rel_subtitle_gone");
    Host host(CopyInto(dir, AvClip(), "clip.mp4"));
    if (f.apply) {
      f.apply(dir);
    } else {
      std::ofstream(dir + "/clip.srt") << srt;
    }
    ASSERT_EQ(host.file->Open(), 1);
    if (!f.apply) fs::remove(dir + "/clip.srt");
    EXPECT_TRUE(host.listener.WaitForCount(kEventPicture, 10, 5000));
    MustReturn("Close", 10000, [&] { host.file->Close(); });
  }
}

TEST(FaultFile, TenThousandEntriesBesideTheMedia) {
  const std::string dir = test::FreshDir("rel_crowded");
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d.txt", i % 2 ? "clip" : "other", i);
    std::ofstream(dir + "/" + name);
  }
  // The one subtitle file sorts last, behind every other entry.
  std::ofstream(dir + "/clip_zz.srt") << "1\n00:00:00,000 --> 00:00:05,000\nHello\n\n";
  Host host(CopyInto(dir, AvClip(), "clip.mp4"));
  auto t0 = Clock::now();
  ASSERT_EQ(host.file->Open(), 1);
  const auto openMs =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count() / 1000.0;
  std::cout << "[ figure ] Open beside 10,001 entries: " << openMs << " ms\n";
  RecordProperty("open_ms_10000_entries", std::to_string(openMs));
  EXPECT_TRUE(host.listener.WaitForCount(kEventPicture, 5, 5000));
  host.file->Close();
}

// One path, two clips: the file is replaced by a 4K clip between plays, so
// the second Open meets pictures 36 times larger than the first.
TEST(FaultFile, FourKClipOnAnInstanceThatPlayed360p) {
  for (bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst ? "Close, then Open" : "Open on the open instance");
    const std::string dir = test::FreshDir("rel_size_jump");
    Host host(CopyInto(dir, AvClip(), "clip.mp4"));
    ASSERT_EQ(host.file->Open(), 1);
    ASSERT_TRUE(host.listener.WaitUntil(
        [](const auto& ev) {
          for (const auto& e : ev) {
            if (e.event == kEventPicture && e.width == 640) return true;
          }
          return false;
        },
        5000));
    if (closeFirst) host.file->Close();
    const std::string tmp = dir + "/next.mp4";
    fs::copy_file(Clip4k(), tmp);
    fs::rename(tmp, dir + "/clip.mp4");
    MustReturn("Open of the 4K clip", 20000, [&] { ASSERT_EQ(host.file->Open(), 1); });
    EXPECT_TRUE(host.listener.WaitUntil(
        [](const auto& ev) {
          for (const auto& e : ev) {
            if (e.event == kEventPicture && e.width == 3840 && e.height == 2160 &&
                e.size == 3840 * 2160 * 3 / 2) {
              return true;
            }
          }
          return false;
        },
        15000));
    MustReturn("Close of the 4K clip", 10000, [&] { host.file->Close(); });
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class CountingListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t, intptr_t) override {
    if (event == kEventPicture) ++pictures;
    if (event == kEventEndOfStream) ++ends;
    return 0;
  }
  std::atomic<int> pictures{0}, ends{0};
};

// The child's side: exits 0 when every step held, else the step's code.
[[noreturn]] void AllocationFailureChild(const std::u16string& path) {
  CountingListener listener;
  CFFmpegMediaFile* file = CFFmpegMediaFile::Create(path.c_str(), &listener, false);
  if (file->Open() != 1) _exit(10);
  if (!test::WaitFor([&] { return listener.pictures >= 3; }, 5000)) _exit(11);
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) pages = 0;
    std::fclose(statm);
  }
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (64u << 20);
  const int hugeSize = 1 << 30;
  static const uint8_t small[16] = {};
  setrlimit(RLIMIT_AS, &tight);
  // data is never read when the copy cannot be made.
  const int taken = file->OnVideoFrame(small, hugeSize, 32768, 21845, 0, 1.0);
  setrlimit(RLIMIT_AS, &saved);
  if (taken != 0) _exit(12);
  const int before = listener.pictures;
  if (!test::WaitFor([&] { return listener.pictures >= before + 5; }, 5000)) _exit(13);
  if (!test::WaitFor([&] { return listener.ends >= 1; }, 10000)) _exit(14);
  file->Close();
  file->Destroy();
  _exit(0);
}

// The picture copy cannot be allocated: OnVideoFrame takes nothing and the
// instance plays on. The allocation is made to fail by a lowered address-space
// limit, in a child process so the limit touches nothing else; sanitizer
// runtimes reserve far more address space than any limit would leave, and
// abort rather than fail an allocation, so this case runs in the plain build.
TEST(FaultMemory, PictureBufferAllocationFailsAndPlaybackGoesOn) {
  if (kSanitized) GTEST_SKIP() << "needs a plain build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Video only: with nobody pulling audio the end would never come.
  const std::u16string path = test::ToU16(ShortVideoClip());
  EXPECT_EXIT(AllocationFailureChild(path), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvex
