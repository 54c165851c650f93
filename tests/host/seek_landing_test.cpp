// SPDX-License-Identifier: LGPL-2.1-or-later
// Where seeks land and what the position reads around them, on the shapes
// real files have: a single key picture, a key every second, time that
// starts at 10 s, Ogg's pages; and exact seeks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Instance;
using test::RecordedEvent;

const std::string kAv = " -f lavfi -i sine=f=440:sample_rate=48000 ";

std::string OneKeyWebm() {
  return test::MakeClip("one_key_4s.webm", "-f lavfi -i testsrc2=size=160x120:rate=25" + kAv +
                                               "-t 4 -c:v libvpx -g 1000 -b:v 200k -c:a libopus");
}
std::string OneKeyMp4() {
  return test::MakeClip("one_key_5s.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25" + kAv +
                                              "-t 5 -c:v libx264 -g 1000 -pix_fmt yuv420p -c:a aac");
}
std::string LateStartMkv() {
  return test::MakeClip("late_start_10s_g12.mkv",
                        "-f lavfi -i testsrc2=size=160x120:rate=25" + kAv +
                            "-t 6 -c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac -output_ts_offset 10");
}
std::string LateStartTs() {
  return test::MakeClip("late_start_10s.ts",
                        "-f lavfi -i testsrc2=size=160x120:rate=25" + kAv +
                            "-t 6 -c:v mpeg2video -q:v 4 -g 12 -c:a mp2 -output_ts_offset 10");
}

// Pictures that tell their own time: frame n at 25 fps has luma 16 + 2n.
const std::string kCodedVideo =
    "-f lavfi -i \"nullsrc=s=160x120:r=25,geq=lum='16+2*N':cb=128:cr=128\"";
std::string CodedKeyEverySecond() {
  return test::MakeClip("coded_key_1s_3s.mp4",
                        kCodedVideo + kAv + "-t 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac");
}
std::string CodedOneKeyWebm() {
  return test::MakeClip("coded_one_key_4s.webm",
                        kCodedVideo + kAv + "-t 4 -c:v libvpx -g 1000 -b:v 300k -c:a libopus");
}
// The time of a coded picture, ms.
int64_t PictureTimeMs(const RecordedEvent& e) {
  if (e.picture.size() < size_t(e.width) * e.height || e.width <= 0) return -1;
  uint64_t sum = 0;
  const size_t n = size_t(e.width) * e.height;
  for (size_t i = 0; i < n; ++i) sum += e.picture[i];
  const double luma = double(sum) / double(n);
  return int64_t((luma - 16.0) / 2.0 + 0.5) * 40;
}

int64_t PositionMs(IMediaFile* f) {
  int64_t p = 0, d = 0;
  f->GetPositionEx(&p, &d);
  return p;
}

// Right after Open, and after seeks to targets outside the file, the
// position reads inside [0, duration]; a target at or past the end ends the
// stream, also where the last key picture is the first one.
TEST(SeekLanding, PositionsStayInTheFileAndSeeksPastTheEndEnd) {
  for (const std::string& clip : {OneKeyWebm(), OneKeyMp4(), LateStartMkv(), LateStartTs()}) {
    SCOPED_TRACE(clip);
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    int64_t pos = -1, dur = 0;
    ASSERT_EQ(in.file->GetPositionEx(&pos, &dur), 1);
    EXPECT_EQ(pos, 0) << "right after Open";
    int64_t sec = -1, durSec = 0;
    ASSERT_EQ(in.file->GetPosition(&sec, &durSec), 1);
    EXPECT_EQ(sec, 0);
    ASSERT_GT(dur, 3000);
    test::AudioPuller puller(in.file);
    ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 5, 5000));

    in.file->SetPosEx(std::numeric_limits<int64_t>::min());
    pos = PositionMs(in.file);
    EXPECT_GE(pos, 0);
    EXPECT_LE(pos, 100);

    size_t ends = 0;
    for (int64_t target : {dur + 1, std::numeric_limits<int64_t>::max(), dur + 20000}) {
      SCOPED_TRACE(target);
      in.file->SetPosEx(target);
      pos = PositionMs(in.file);
      EXPECT_LE(pos, dur) << "past the duration the host is told";
      EXPECT_GE(pos, dur - 1);
      ++ends;
      ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, ends, 5000))
          << "a seek past the end ends the stream";
      pos = PositionMs(in.file);
      EXPECT_GE(pos, dur - 1000) << "playback did not restart from the start";
    }
    puller.Stop();
    in.file->Close();
  }
}

// A file whose time starts near 10 s: a seek to 3 s lands within 1 s of
// it, counted from the file's start.
TEST(SeekLanding, FilesStartingLateSeekFromTheirStart) {
  for (const std::string& clip : {LateStartMkv(), LateStartTs()}) {
    SCOPED_TRACE(clip);
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    test::AudioPuller puller(in.file);
    ASSERT_TRUE(test::WaitFor([&] { return PositionMs(in.file) >= 1500; }, 5000));
    in.file->SetPosEx(3000);
    const size_t before = puller.Count();
    ASSERT_TRUE(test::WaitFor([&] { return puller.Count() >= before + 10; }, 5000));
    const std::vector<int64_t> heard = puller.Positions();
    // The first units after the seek, at most one read before it.
    for (size_t i = before + 2; i < before + 8; ++i) {
      EXPECT_GE(heard[i], 2000) << "unit " << i;
      EXPECT_LE(heard[i], 4200) << "unit " << i;
    }
    EXPECT_EQ(in.listener.Count(kEventEndOfStream), 0u);
    puller.Stop();
    in.file->Close();
  }
}

// Ogg is seeked by time: the landing is at most a page before the target,
// never seconds after it.
TEST(SeekLanding, OggLandsNearItsTarget) {
  const std::string clip = test::MakeClip(
      "vorbis_28k_8s.ogg", "-f lavfi -i sine=f=440:sample_rate=22050 -t 8 -c:a libvorbis -b:a 28k");
  Instance in(clip);
  ASSERT_EQ(in.file->Open(), 1);
  uint8_t buf[8192];
  for (int64_t target : {5000, 1500, 6500, 3000}) {
    SCOPED_TRACE(target);
    in.file->SetPosEx(target);
    int64_t first = -1;
    ASSERT_TRUE(test::WaitFor(
        [&] {
          uint32_t bytes = 0, rate = 0, ch = 0;
          if (in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) <= 0) return false;
          first = PositionMs(in.file);
          return true;
        },
        5000));
    EXPECT_LE(first, target + 150);
    EXPECT_GE(first, target - 1500);
  }
  in.file->Close();
}

// The first picture after an exact seek is the one showing at the target
// (within one 40 ms frame before it), the first sound starts at it (within
// one 20 ms unit), wherever the key pictures are.
TEST(SeekLanding, ExactSeeksStartWithThePictureAndSoundOfTheTarget) {
  for (const std::string& clip : {CodedKeyEverySecond(), CodedOneKeyWebm()}) {
    for (bool byControl : {false, true}) {
      SCOPED_TRACE(clip + (byControl ? " by Control 107" : " by the field"));
      test::RecordingListener listener;
      listener.keepPictures = true;
      const std::u16string path = test::ToU16(clip);
      CreateInstanceParams params{sizeof params, path.c_str(), &listener};
      params.exactSeek = byControl ? 0 : 1;
      IMediaFile* f = test::Library().createEx(&params);
      ASSERT_NE(f, nullptr);
      std::atomic<bool> armed{false};
      std::atomic<int64_t> firstPicture{-1};
      listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
        if (e.event != kEventPicture || !armed || firstPicture >= 0) return;
        firstPicture = PictureTimeMs(e);
      };
      ASSERT_EQ(f->Open(), 1);
      ASSERT_TRUE(listener.WaitForCount(kEventPicture, 3, 5000));
      // Targets between key pictures, forward and back.
      for (int64_t target = 130; target < 2900; target += 270) {
        SCOPED_TRACE(target);
        firstPicture = -1;
        if (byControl) {
          EXPECT_EQ(f->Control(kControlSeekExact, target, 0), 1);
        } else {
          f->SetPosEx(target);
        }
        EXPECT_EQ(PositionMs(f), target) << "the position reads the target at once";
        armed = true;
        // The sound is pulled once the first picture is out.
        ASSERT_TRUE(test::WaitFor([&] { return firstPicture >= 0; }, 5000));
        armed = false;
        int64_t sound = -1;
        uint8_t buf[8192];
        ASSERT_TRUE(test::WaitFor(
            [&] {
              uint32_t bytes = 0, rate = 0, ch = 0;
              if (f->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0) sound = PositionMs(f);
              return sound >= 0;
            },
            5000));
        // One frame is 40 ms, one unit 20 ms. The pictures' content tells
        // their number, the file may stamp them a few ms later (the WebM's
        // video starts at 7 ms).
        EXPECT_LE(firstPicture, target + 8) << "the picture showing at the target";
        EXPECT_GT(firstPicture, target - 40 - 8);
        EXPECT_GE(sound, target);
        EXPECT_LE(sound, target + 20 + 1);
      }
      f->Close();
      test::Library().destroy(f);
    }
  }
}

// After a byte seek in a TS, the first picture goes out with its own sound,
// not ahead of sound from before it.
TEST(SeekLanding, AfterAByteSeekNoPictureRunsAheadOfItsSound) {
  const std::string clip = test::MakeClip(
      "coded_av_6s.ts", kCodedVideo + kAv + "-t 6 -c:v mpeg2video -q:v 4 -g 25 -c:a mp2");
  Instance in(clip);
  in.listener.keepPictures = true;
  std::atomic<bool> armed{false};
  std::atomic<int64_t> firstPicture{-1};
  in.listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
    if (e.event != kEventPicture || !armed || firstPicture >= 0) return;
    // A landing inside a group of pictures may first give a picture decoded
    // without its references; the first whole one counts.
    const int64_t t = PictureTimeMs(e);
    if (t >= 0) firstPicture = t;
  };
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 3, 5000));
  uint8_t buf[8192];
  for (int64_t target : {3000, 1000, 4500, 2200}) {
    SCOPED_TRACE(target);
    firstPicture = -1;
    in.file->SetPosEx(target);
    armed = true;
    int64_t sound = -1;
    ASSERT_TRUE(test::WaitFor(
        [&] {
          uint32_t bytes = 0, rate = 0, ch = 0;
          // Pulled on at the host's pace: the pictures follow the sound.
          std::this_thread::sleep_for(std::chrono::milliseconds(18));
          if (in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0 && sound < 0) {
            sound = PositionMs(in.file);
          }
          return sound >= 0 && firstPicture >= 0;
        },
        5000))
        << "sound " << sound << " picture " << firstPicture << " ends "
        << in.listener.Count(kEventEndOfStream) << " pos " << PositionMs(in.file);
    armed = false;
    // The sound heard first lies with the picture shown first: a frame and
    // a unit apart at most.
    EXPECT_LE(firstPicture, sound + 60) << "first picture " << firstPicture << ", first sound "
                                        << sound;
  }
  in.file->Close();
}

// A seek back during play: the pictures from the landing on are paced
// against the landing's sound, not the old, later position, so none of
// them is dropped as late.
TEST(SeekLanding, ASeekBackDropsNoPicture) {
  Instance in(CodedKeyEverySecond());
  in.listener.keepPictures = true;
  std::mutex m;
  std::vector<int64_t> shown;  // picture times after the seek
  std::vector<std::chrono::steady_clock::time_point> at;  // and when each came
  std::atomic<bool> armed{false};
  in.listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
    if (e.event != kEventPicture || !armed) return;
    std::lock_guard g(m);
    shown.push_back(PictureTimeMs(e));
    at.push_back(e.at);
  };
  ASSERT_EQ(in.file->Open(), 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      test::AudioPuller puller(in.file);
      ASSERT_TRUE(test::WaitFor([&] { return PositionMs(in.file) >= 2200; }, 5000));
    }
    {
      std::lock_guard g(m);
      shown.clear();
      at.clear();
    }
    // No pull between the seek and its first pictures: whatever the pacing
    // kept of the old position decides how they go out.
    in.file->SetPosEx(1000);
    armed = true;
    auto count = [&] {
      std::lock_guard g(m);
      return shown.size();
    };
    ASSERT_TRUE(test::WaitFor([&] { return count() >= 5; }, 5000));
    test::AudioPuller puller(in.file);
    ASSERT_TRUE(test::WaitFor([&] { return count() >= 15; }, 5000));
    armed = false;
    std::lock_guard g(m);
    // The first may still be one from before the seek; from the landing on
    // every picture comes, 40 ms apart, but for those a late beat drops (the
    // next then comes late by their time).
    size_t i = 0;
    while (i < shown.size() && shown[i] > 1500) ++i;
    ASSERT_LT(i, shown.size());
    // (The picture right after a seek's flush is not shown.)
    EXPECT_LE(shown[i], 1040) << "the landing's first pictures come first";
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const int64_t step = shown[j] - shown[j - 1];
      const auto wall =
          std::chrono::duration_cast<std::chrono::milliseconds>(at[j] - at[j - 1]).count();
      EXPECT_TRUE(step == 40 || (step > 40 && wall >= step - 40 - 5))
          << "picture " << j << " at " << shown[j] << ", " << step << " ms after the one before, "
          << wall << " ms later";
    }
  }
  in.file->Close();
}

}  // namespace
}  // namespace zorvex
