// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateInstanceParams::freeRunning: no clock. Every decoded picture goes to
// the host once, in order, as soon as it is converted; the sound is there as
// fast as the host pulls it; 2050 follows the last of both. Pause, seeks and
// Close still hold, and sound nobody pulls holds the decoding back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;

constexpr int kDeadlineMs = 60000;

struct Picture {
  uint32_t crc = 0;
  int width = 0, height = 0;
  PictureDetails details{};
  int64_t positionMs = -1;  // GetPositionEx inside the 2049 call
};

class FreeListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile* sender, int event, intptr_t p1, intptr_t p2, intptr_t,
              intptr_t) override {
    Picture got;
    if (event == kEventPicture) {
      const auto* info = reinterpret_cast<const PictureInfo*>(p1);
      got.crc = test::Crc32(info->data, static_cast<size_t>(info->size));
      got.width = info->width;
      got.height = info->height;
      if (p2 != 0) got.details = *reinterpret_cast<const PictureDetails*>(p2);
      int64_t duration = 0;
      sender->GetPositionEx(&got.positionMs, &duration);
    }
    size_t count = 0;
    {
      std::lock_guard g(lock);
      if (event == kEventPicture) {
        if (ended) ++picturesAfterEnd;
        if (!started) ++picturesBeforeStart;
        pictures.push_back(got);
        count = pictures.size();
      }
    }
    if (event == kEventPicture && onPicture) onPicture(sender, count);
    std::lock_guard g(lock);
    if (event == kEventPlaybackStarted) {
      started = true;
    } else if (event == kEventEndOfStream) {
      ++ends;
      ended = true;
    }
    cv.notify_all();
    return 0;
  }

  bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = kDeadlineMs) {
    std::unique_lock g(lock);
    return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
  }
  size_t Count() {
    std::lock_guard g(lock);
    return pictures.size();
  }
  bool Ended() {
    std::lock_guard g(lock);
    return ended;
  }

  // Waits until no picture has come for quietMs; false when pictures still
  // come at the deadline.
  bool WaitQuiet(int quietMs) {
    size_t seen = Count();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!WaitUntil([&] { return pictures.size() != seen; }, quietMs)) return true;
      seen = Count();
    }
    return false;
  }

  // Called inside a 2049 call with the count of pictures so far; set before Open.
  std::function<void(IMediaFile*, size_t)> onPicture;
  std::mutex lock;
  std::condition_variable cv;
  // All guarded by lock.
  std::vector<Picture> pictures;
  bool started = false;
  bool ended = false;
  int ends = 0;
  int picturesAfterEnd = 0;
  int picturesBeforeStart = 0;
};

// Pulls sound as fast as it comes, on its own thread, until stopped.
class FastPuller {
 public:
  FastPuller(IMediaFile* file, FreeListener& listener) : file(file), listener(listener) {
    thread = std::thread([this] { Loop(); });
  }
  ~FastPuller() { Stop(); }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  double Seconds() const { return seconds; }
  int UnitsAfterEnd() const { return unitsAfterEnd; }
  int Units() const { return units; }

 private:
  void Loop() {
    std::vector<uint8_t> buffer(7680);
    while (!stop) {
      // A pull that starts once 2050 is out must find nothing.
      const bool endSeen = listener.Ended();
      uint32_t bytes = 0, rate = 0, channels = 0;
      const int n = file->ReadAudio(buffer.data(), &bytes, &rate, &channels, 0, 0);
      if (n > 0) {
        ++units;
        if (endSeen) ++unitsAfterEnd;
        seconds = seconds + static_cast<double>(n) / (rate * channels * 2.0);
      } else {
        // The next unit is still being decoded.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  IMediaFile* file;
  FreeListener& listener;
  std::atomic<bool> stop{false};
  std::atomic<double> seconds{0.0};
  std::atomic<int> units{0};
  std::atomic<int> unitsAfterEnd{0};
  std::thread thread;
};

struct FreeInstance {
  FreeListener listener;
  std::u16string path;
  IMediaFile* file = nullptr;
  // threads: the record's decoderThreads (0: free-running, the cores).
  explicit FreeInstance(const std::string& clip, uint32_t threads = 0) : path(test::ToU16(clip)) {
    file = test::CreateWith(path, &listener, [&](CreateInstanceParams& p) {
      p.freeRunning = 1;
      p.pictureDetails = 1;
      p.decoderThreads = threads;
    });
  }
  ~FreeInstance() { test::Library().destroy(file); }
};

// The 1080p clip; under ThreadSanitizer 640x360, where copying a 1080p
// picture into the queue crawls (tens of kilobytes a second in the
// Demuxer's row copy: the whole test would take minutes).
struct BigClip {
  int width, height;
  std::string path;
};
BigClip Clip1080() {
#if defined(__SANITIZE_THREAD__)
  constexpr int kWidth = 640, kHeight = 360;
#else
  constexpr int kWidth = 1920, kHeight = 1080;
#endif
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  return {kWidth, kHeight,
          MakeClip("free_" + size + ".mkv",
                   "-f lavfi -i testsrc2=size=" + size +
                       ":rate=25:duration=2 "
                       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                       "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest")};
}

// The pictures' CRCs, with the checks every free-running picture passes:
// new (no repeat), numbered on from `firstIndex` (-1: from the first's, as
// after a seek, which empties decoded pictures), at the size given, and
// the position already at its time inside its own call.
std::vector<uint32_t> CheckedCrcs(const std::vector<Picture>& pictures, int w, int h,
                                  int64_t firstIndex, const char* what) {
  std::vector<uint32_t> crcs;
  if (firstIndex < 0 && !pictures.empty()) firstIndex = pictures[0].details.index;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    EXPECT_EQ(p.width, w) << what << " picture " << i;
    EXPECT_EQ(p.height, h) << what << " picture " << i;
    EXPECT_EQ(p.details.repeat, 0) << what << " picture " << i;
    EXPECT_EQ(p.details.index, firstIndex + static_cast<int64_t>(i)) << what;
    EXPECT_LE(std::llabs(p.positionMs - p.details.timeMs), 1) << what << " picture " << i;
    crcs.push_back(p.crc);
  }
  return crcs;
}

TEST(FreeRunning, EveryPictureOnceInOrderAndAllTheSoundThenTheEnd) {
  const BigClip big = Clip1080();
  const std::string& clip = big.path;
  const std::vector<uint32_t> reference = test::ReferencePictureCrcs(clip);
  ASSERT_EQ(reference.size(), 50u);
  const double referenceSound = test::ReferenceSoundSeconds(clip);
  ASSERT_GT(referenceSound, 1.9);

  FreeInstance in(clip);
  ASSERT_EQ(in.file->Open(), 1);
  FastPuller puller(in.file, in.listener);
  ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.ended; }))
      << "no 2050 after " << in.listener.Count() << " pictures and " << puller.Seconds()
      << " s of sound";
  // Pulls after the end find nothing; let a few of them try.
  const int unitsAtEnd = puller.Units();
  ASSERT_TRUE(test::WaitFor([&] { return puller.Units() == unitsAtEnd; }, 100));
  puller.Stop();
  in.file->Close();

  std::lock_guard g(in.listener.lock);
  EXPECT_EQ(in.listener.ends, 1);
  EXPECT_EQ(in.listener.picturesAfterEnd, 0) << "2050 came before the last picture";
  EXPECT_EQ(in.listener.picturesBeforeStart, 0) << "a stand-in before the file's first picture";
  EXPECT_EQ(puller.UnitsAfterEnd(), 0) << "2050 came before the last sound unit";
  EXPECT_EQ(CheckedCrcs(in.listener.pictures, big.width, big.height, 0, "1080p"), reference)
      << "every picture once, in order, as FFmpeg decodes it";
  EXPECT_NEAR(puller.Seconds(), referenceSound, 0.02) << "the sound as long as FFmpeg's";
}

TEST(FreeRunning, FilesWithOneStream) {
  struct Case {
    const char* name;
    const char* args;
    bool video, audio;
    size_t stills;  // pictures of an audio-only file: its own still, once
  } cases[] = {
      {"free_video_only.mkv",
       "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2 -c:v libx264 -pix_fmt yuv420p", true,
       false, 0},
      {"free_audio_only.wav", "-f lavfi -i sine=frequency=300:sample_rate=44100:duration=2.5",
       false, true, 0},
      {"free_audio_cover.mp3",
       "-f lavfi -i sine=frequency=440:duration=2 -f lavfi -i color=c=red:s=64x64:d=0.04 "
       "-map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -b:a 64k -c:v mjpeg "
       "-disposition:v attached_pic -id3v2_version 3",
       false, true, 1},
  };
  for (const Case& c : cases) {
    const std::string clip = MakeClip(c.name, c.args);
    FreeInstance in(clip);
    ASSERT_EQ(in.file->Open(), 1) << c.name;
    FastPuller puller(in.file, in.listener);
    ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.ended; })) << c.name << ": no 2050";
    puller.Stop();
    in.file->Close();
    std::lock_guard g(in.listener.lock);
    EXPECT_EQ(in.listener.picturesAfterEnd, 0) << c.name;
    EXPECT_EQ(puller.UnitsAfterEnd(), 0) << c.name;
    if (c.video) {
      EXPECT_EQ(CheckedCrcs(in.listener.pictures, 320, 240, 0, c.name),
                test::ReferencePictureCrcs(clip))
          << c.name;
    } else {
      // No stand-in, no music note, no repeat: only the file's own still.
      ASSERT_EQ(in.listener.pictures.size(), c.stills) << c.name;
      for (const Picture& p : in.listener.pictures) {
        EXPECT_EQ(p.width, 64) << c.name;
        EXPECT_EQ(p.details.repeat, 0) << c.name;
      }
    }
    if (c.audio) {
      EXPECT_NEAR(puller.Seconds(), test::ReferenceSoundSeconds(clip), 0.02) << c.name;
    } else {
      EXPECT_EQ(puller.Units(), 0) << c.name;
    }
  }
}

// Sound nobody pulls is bounded: the pictures stop until it is pulled. A
// host that wants only pictures drops it with FlushAudio.
TEST(FreeRunning, UnpulledSoundHoldsThePicturesBackUntilPulledOrDropped) {
  const std::string clip =
      MakeClip("free_long_sound.mkv",
               "-f lavfi -i testsrc2=size=64x64:rate=10:duration=30 "
               "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=30 "
               "-c:v libx264 -pix_fmt yuv420p -g 10 -c:a pcm_s16le");
  constexpr size_t kAll = 300;
  {
    FreeInstance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.pictures.size() >= 20; }));
    ASSERT_TRUE(in.listener.WaitQuiet(500)) << "pictures went on with the sound unpulled";
    const size_t held = in.listener.Count();
    // About 10 s of sound ahead, with a second of pictures beside it.
    EXPECT_LT(held, 150u);
    EXPECT_FALSE(in.listener.Ended());
    FastPuller puller(in.file, in.listener);
    ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.ended; })) << "no 2050";
    puller.Stop();
    EXPECT_EQ(in.listener.Count(), kAll);
    EXPECT_NEAR(puller.Seconds(), 30.0, 0.02);
  }
  {
    FreeInstance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    in.file->FlushAudio();
    ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.ended; }))
        << "no 2050 with the sound dropped";
    EXPECT_EQ(in.listener.Count(), kAll);
  }
}

TEST(FreeRunning, PauseSeekAndCloseMidRun) {
  const std::string clip = MakeClip(
      "free_seek.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac "
      "-shortest");
  const std::vector<uint32_t> reference = test::ReferencePictureCrcs(clip);
  ASSERT_EQ(reference.size(), 75u);
  FreeInstance in(clip);
  ASSERT_EQ(in.file->Open(), 1);
  // An exact seek starts at the picture covering its target; a plain one at
  // the key picture before it, whose first picture the decoder's flush
  // leaves out, as in playback.
  struct Case {
    bool exact;
    size_t first;
  } cases[] = {{true, 0}, {false, 1}};
  int ends = 0;
  for (const Case& c : cases) {
    {
      FastPuller puller(in.file, in.listener);
      const size_t from = in.listener.Count();
      ASSERT_TRUE(in.listener.WaitUntil(
          [&] { return in.listener.ended || in.listener.pictures.size() >= from + 5; }));
      in.file->Pause();
    }
    // Paused, nothing goes out: no repeat either.
    ASSERT_TRUE(in.listener.WaitQuiet(300)) << "pictures went on while paused";
    const size_t beforeSeek = in.listener.Count();
    if (c.exact) {
      ASSERT_LT(beforeSeek, reference.size()) << "the pause came after the end";
      in.file->Control(kControlSeekExact, 0, 0);
    } else {
      in.file->SetPosEx(0);
    }
    in.file->Resume();
    FastPuller puller(in.file, in.listener);
    ++ends;
    ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.ends == ends; })) << "no 2050";
    std::lock_guard g(in.listener.lock);
    const std::vector<Picture> after(in.listener.pictures.begin() + beforeSeek,
                                     in.listener.pictures.end());
    EXPECT_EQ(CheckedCrcs(after, 320, 240, -1, "after the seek"),
              std::vector<uint32_t>(reference.begin() + c.first, reference.end()))
        << (c.exact ? "exact" : "plain") << ": from the landing, each once";
  }

  // Close from inside a 2049 call while the pictures pour out, then play again.
  in.file->Close();
  const size_t closeAt = in.listener.Count() + 10;
  in.listener.onPicture = [&](IMediaFile* sender, size_t n) {
    if (n == closeAt) sender->Close();
  };
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.pictures.size() >= closeAt; }));
  EXPECT_FALSE(in.listener.WaitUntil([&] { return in.listener.pictures.size() > closeAt; }, 300))
      << "a picture after Close returned";
  in.listener.onPicture = nullptr;
  ASSERT_EQ(in.file->Open(), 1);
  FastPuller puller(in.file, in.listener);
  ASSERT_TRUE(in.listener.WaitUntil([&] { return in.listener.ends == ends + 1; }))
      << "no 2050 again";
}

}  // namespace
}  // namespace zorvex
