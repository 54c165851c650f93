// SPDX-License-Identifier: LGPL-2.1-or-later
// An instance under the orders real hosts use: reopen after the end or in
// the middle, close while paused, seek while a slow listener holds a picture,
// close from inside Open's own log events, and every operation from several
// threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Instance;
using test::Library;
using test::RecordedEvent;
using Puller = test::AudioPuller;

static_assert(!std::is_destructible_v<IMediaFile>, "a host releases with DestroyInstance only");

// 2 s of 320x240 pictures at 25 fps over a 440 Hz tone.
std::string AvClip() {
  return test::MakeClip("life_av_320x240_2s.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                        "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -pix_fmt yuv420p "
                        "-g 25 -c:a aac -ac 2");
}

// The largest step between two positions in a row, in ms.
int64_t LargestStep(const std::vector<int64_t>& p, size_t from = 0) {
  int64_t largest = 0;
  for (size_t i = from + 1; i < p.size(); ++i) largest = std::max(largest, p[i] - p[i - 1]);
  return largest;
}

size_t FilePictures(const std::vector<RecordedEvent>& events, size_t from = 0) {
  size_t n = 0;
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i].event == kEventPicture && events[i].width == 320) ++n;
  }
  return n;
}

// Pictures of the file (not stand-ins or repeats: each crc once) from index
// `from` until the first end of stream after it.
size_t DistinctPicturesUntilEnd(const std::vector<RecordedEvent>& events, size_t from) {
  std::vector<uint32_t> seen;
  for (size_t i = from; i < events.size(); ++i) {
    if (events[i].event == kEventEndOfStream) break;
    if (events[i].event != kEventPicture || events[i].width != 320) continue;
    if (std::find(seen.begin(), seen.end(), events[i].crc) == seen.end()) {
      seen.push_back(events[i].crc);
    }
  }
  return seen.size();
}

TEST(Lifecycle, ReopenAfterTheEndPlaysEveryPictureAgainWithAudioFromZero) {
  Instance in(AvClip());
  ASSERT_EQ(in.file->Open(), 1);
  {
    Puller puller(in.file);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000));
  }
  const size_t first = DistinctPicturesUntilEnd(in.listener.Events(), 0);
  // Late pictures drop when the machine is slow (a sanitizer): most remain.
  EXPECT_GE(first, 30u);
  in.file->Close();
  const size_t mark = in.listener.Events().size();
  ASSERT_EQ(in.file->Open(), 1);
  EXPECT_FALSE(in.file->IsPaused());
  Puller puller(in.file);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 2, 10000)) << "no end the second time";
  puller.Stop();
  EXPECT_GE(DistinctPicturesUntilEnd(in.listener.Events(), mark), first * 8 / 10);
  const auto positions = puller.Positions();
  ASSERT_FALSE(positions.empty());
  EXPECT_LT(positions.front(), 200) << "audio did not start from 0";
  EXPECT_LE(LargestStep(positions), 200);
  in.file->Close();
}

TEST(Lifecycle, CloseInTheMiddleThenOpenStartsAudioAtZeroWithoutAJump) {
  Instance in(AvClip());
  ASSERT_EQ(in.file->Open(), 1);
  {
    Puller puller(in.file);
    ASSERT_TRUE(test::WaitFor(
        [&] {
          auto p = puller.Positions();
          return !p.empty() && p.back() >= 1200;
        },
        5000));
  }
  in.file->Close();
  ASSERT_EQ(in.file->Open(), 1);
  Puller puller(in.file);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000));
  puller.Stop();
  const auto positions = puller.Positions();
  ASSERT_GT(positions.size(), 50u);
  EXPECT_LT(positions.front(), 200);
  EXPECT_LE(LargestStep(positions), 200) << "the audio jumped";
  EXPECT_GE(positions.back(), 1800);
  in.file->Close();
}

TEST(Lifecycle, PausedCloseThenOpenPlays) {
  Instance in(AvClip());
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(test::WaitFor([&] { return FilePictures(in.listener.Events()) >= 2; }, 5000));
  in.file->Pause();
  EXPECT_TRUE(in.file->IsPaused());
  in.file->Close();
  ASSERT_EQ(in.file->Open(), 1);
  EXPECT_FALSE(in.file->IsPaused());
  const size_t mark = in.listener.Events().size();
  Puller puller(in.file);
  EXPECT_TRUE(test::WaitFor([&] { return FilePictures(in.listener.Events(), mark) >= 10; }, 5000))
      << "no picture after a paused Close and Open";
  EXPECT_TRUE(test::WaitFor([&] { return puller.Count() >= 10; }, 5000)) << "no audio";
  in.file->Close();
}

// The clock writes a picture's time after the listener returns; a seek made
// during that call must not be overwritten with the time from before it.
TEST(Lifecycle, SeeksDuringASlowListenerStartAtTheTargetAndNeverJump) {
  Instance in(AvClip());
  in.listener.hook = [](IMediaFile*, const RecordedEvent& e) {
    if (e.event == kEventPicture) std::this_thread::sleep_for(std::chrono::milliseconds(8));
  };
  ASSERT_EQ(in.file->Open(), 1);
  Puller puller(in.file);
  ASSERT_TRUE(test::WaitFor([&] { return puller.Count() >= 20; }, 5000));
  int badStarts = 0, jumps = 0;
  std::string seen;
  // Pairs of seeks, forward then back to 0: a picture from about 1.5 s on
  // its way to the host while the seek to 0 lands is the fault's shape.
  for (int seek = 0; seek < 50; ++seek) {
    const int64_t target = seek % 2 == 0 ? 1500 : 0;
    in.file->SetPosEx(target);
    const size_t mark = puller.Count();
    ASSERT_TRUE(test::WaitFor([&] { return puller.Count() >= mark + 8; }, 5000))
        << "no audio after seek " << seek;
    const auto p = puller.Positions();
    // The first unit may have been cut just before the seek.
    const size_t first =
        std::llabs(p[mark] - target) > 400 && mark + 1 < p.size() ? mark + 1 : mark;
    // A forward seek lands on the key frame before its target (one a second).
    const int64_t early = target == 0 ? 0 : 1100, late = 300;
    if (p[first] < target - early || p[first] > target + late) {
      ++badStarts;
      // What the host heard around it, for the next one to find the cause.
      seen += "\n  seek " + std::to_string(seek) + " to " + std::to_string(target) + ":";
      for (size_t i = mark >= 2 ? mark - 2 : 0; i < std::min(p.size(), mark + 6); ++i) {
        seen += (i == mark ? " | " : " ") + std::to_string(p[i]);
      }
    }
    if (LargestStep(p, first) > 200) ++jumps;
  }
  EXPECT_EQ(badStarts, 0) << "audio after a seek did not start at its target" << seen;
  EXPECT_EQ(jumps, 0) << "audio jumped forward after a seek";
  in.file->Close();
}

// An MKV whose subtitle stream has no decoder in this FFmpeg: Open logs
// "unsupported codec" on the host's thread while it opens.
std::string UndecodableSubtitleClip() {
  const std::string vtt =
      test::WriteFixtureFile("life_cue.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");
  const std::string mkv =
      test::MakeClip("life_vtt_320x240_1s.mkv",
                     "-f lavfi -i testsrc2=size=320x240:rate=25 -i " + vtt +
                         " -t 1 -map 0 -map 1 -c:v libx264 -pix_fmt yuv420p -c:s webvtt");
  std::ifstream in(mkv, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string data = bytes.str();
  // Same length: EBML strings may end in zero bytes.
  const std::string from = "D_WEBVTT/SUBTITLES";
  const std::string to = std::string("S_HDMV/TEXTST") + std::string(5, '\0');
  const size_t at = data.find(from);
  if (at != std::string::npos) data.replace(at, from.size(), to);
  return test::WriteFixtureFile("life_textst_320x240_1s.mkv", data);
}

TEST(Lifecycle, CloseOrDestroyFromALogLineInsideOpen) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "DestroyInstance" : "Close");
    Instance in(UndecodableSubtitleClip());
    std::atomic<bool> acted{false};
    const std::thread::id host = std::this_thread::get_id();
    in.listener.hook = [&](IMediaFile* sender, const RecordedEvent& e) {
      if (e.event != kEventLog || std::this_thread::get_id() != host || acted.exchange(true)) {
        return;
      }
      if (destroy) {
        Library().destroy(sender);
      } else {
        sender->Close();
      }
    };
    EXPECT_EQ(in.file->Open(), 0) << "closed under Open, yet it said it opened";
    ASSERT_TRUE(acted) << "Open raised no log line on the host thread";
    if (destroy) {
      in.file = nullptr;
      continue;
    }
    EXPECT_FALSE(in.file->IsOpen());
    // Nothing keeps running: no picture arrives from a closed instance.
    const size_t mark = in.listener.Events().size();
    EXPECT_FALSE(test::WaitFor([&] { return FilePictures(in.listener.Events(), mark) > 0; }, 300));
    in.listener.hook = nullptr;
    ASSERT_EQ(in.file->Open(), 1);
    EXPECT_TRUE(test::WaitFor([&] { return FilePictures(in.listener.Events(), mark) > 0; }, 5000));
    in.file->Close();
  }
}

TEST(Lifecycle, ResumeAtTheEndKeepsTheSlowBeat) {
  Instance in(test::MakeClip("life_video_320x240_1s.mp4",
                             "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 "
                             "-pix_fmt yuv420p"));
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000));
  in.file->Pause();
  in.file->Resume();
  const size_t mark = in.listener.Events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // counting repeats over a span
  const size_t repeats = FilePictures(in.listener.Events(), mark);
  EXPECT_LE(repeats, 4u) << "the end state repeats at 500 ms, not at the 10 ms beat";
  in.file->Close();
}

TEST(Lifecycle, ExtremeSeekTargetsSaturate) {
  Instance in(AvClip());
  ASSERT_EQ(in.file->Open(), 1);
  Puller puller(in.file);
  ASSERT_TRUE(test::WaitFor([&] { return puller.Count() >= 5; }, 5000));
  in.file->SetPosEx(INT64_MAX);
  EXPECT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 5000)) << "not a seek to the end";
  in.file->SetPos(INT64_MIN);
  in.file->SetPosEx(INT64_MIN);
  in.file->SetPos(INT64_MAX);
  in.file->SetPosEx(0);
  const size_t mark = puller.Count();
  EXPECT_TRUE(test::WaitFor([&] { return puller.Count() >= mark + 5; }, 5000)) << "no audio";
  in.file->Close();
}

// Every operation from several host threads at once, with a listener that
// closes now and then: nothing crashes, hangs or races (ASan, TSan).
TEST(Lifecycle, EveryOperationFromEightThreadsWithAClosingListener) {
  const int seconds = [] {
    const char* s = std::getenv("ZORVEX_STRESS_SECONDS");
    return s != nullptr ? std::atoi(s) : 8;
  }();
  Instance in(AvClip());
  std::atomic<int> listenerCloses{0};
  in.listener.hook = [&](IMediaFile* sender, const RecordedEvent& e) {
    thread_local std::minstd_rand rng(std::random_device{}());
    if (e.event == kEventPicture && rng() % 200 == 0) {
      sender->Close();
      ++listenerCloses;
    }
  };
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  auto worker = [&](unsigned seed) {
    std::minstd_rand rng(seed);
    uint8_t buf[8192];
    while (!stop) {
      int64_t a = 0, b = 0;
      uint32_t bytes = 0, rate = 0, ch = 0;
      FileInfo info{};
      int audioOnly = 0;
      switch (rng() % 14) {
        case 0:
          in.file->Open();
          break;
        case 1:
          in.file->Close();
          break;
        case 2:
          in.file->Pause();
          break;
        case 3:
          in.file->Resume();
          break;
        case 4:
          in.file->GetPosition(&a, &b);
          break;
        case 5:
          in.file->GetPositionEx(&a, &b);
          break;
        case 6:
          in.file->SetPos(static_cast<int64_t>(rng() % 3));
          break;
        case 7:
          in.file->SetPosEx(static_cast<int64_t>(rng() % 2500));
          break;
        case 8:
          in.file->IsAudioOnly();
          break;
        case 9:
          in.file->QueryFileInfo(0, &audioOnly, &info);
          break;
        case 10:
          in.file->Control(103, reinterpret_cast<intptr_t>(&a), 0);
          break;
        case 11:
          in.file->FlushAudio();
          break;
        case 12:
          in.file->IsPaused();
          in.file->IsOpen();
          break;
        default:
          in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0);
          break;
      }
      ++calls;
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 8; ++i) threads.emplace_back(worker, 1234 + i);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the run's length
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(calls.load(), 100);
  // Still usable afterwards.
  in.listener.hook = nullptr;
  in.file->Close();
  const size_t mark = in.listener.Events().size();
  ASSERT_TRUE(test::WaitFor([&] { return in.file->Open() == 1; }, 6000));
  EXPECT_TRUE(test::WaitFor([&] { return FilePictures(in.listener.Events(), mark) > 3; }, 5000));
  in.file->Close();
}

}  // namespace
}  // namespace zorvex
