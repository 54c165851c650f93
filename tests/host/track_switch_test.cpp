// SPDX-License-Identifier: LGPL-2.1-or-later
// Audio switches while playing go on from the sound the host has heard:
// every pulled unit is found, sample for sample, in its track's own decode,
// so a unit heard twice or a stretch left out shows as a step in the
// sample counts. Also: a switch while paused, to a track the file lacks, a
// subtitle switch, and files whose time starts at 10 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Instance;
using test::RecordedEvent;

constexpr int kRate = 48000;
constexpr int kUnit = kRate / 50;  // samples of one 20 ms unit, mono

// Two tracks of different noise: every few samples of either occur once.
std::string TwoNoiseTracks(const std::string& name, int gop) {
  return test::MakeClip(
      name, "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
            "anoisesrc=seed=1:amplitude=0.5:sample_rate=48000 -f lavfi -i "
            "anoisesrc=seed=2:amplitude=0.5:sample_rate=48000 -t 4 -map 0:v -map 1:a -map 2:a "
            "-c:v libx264 -pix_fmt yuv420p -g " +
                std::to_string(gop) + " -c:a pcm_s16le");
}

// Where each unit of a track's decode lies, by its first four samples.
struct TrackIndex {
  std::vector<int16_t> pcm;
  std::unordered_map<uint64_t, size_t> at;
  explicit TrackIndex(std::vector<int16_t> samples) : pcm(std::move(samples)) {
    for (size_t i = 0; i + 4 <= pcm.size(); ++i) at.emplace(Key(&pcm[i]), i);
  }
  static uint64_t Key(const int16_t* s) {
    uint64_t k = 0;
    std::memcpy(&k, s, sizeof k);
    return k;
  }
  // The sample the unit starts at, or -1 when it is not this track's.
  int64_t Find(const std::vector<int16_t>& unit) const {
    auto it = at.find(Key(unit.data()));
    if (it == at.end() || it->second + unit.size() > pcm.size()) return -1;
    for (size_t i = 0; i < unit.size(); ++i) {
      if (std::abs(pcm[it->second + i] - unit[i]) > 1) return -1;
    }
    return static_cast<int64_t>(it->second);
  }
};

struct Pulled {
  std::vector<int16_t> samples;
  int emptyBefore = 0;  // pulls that got nothing since the previous unit
  int64_t positionMs = 0;
  int64_t positionS = 0;
};

// Pulls every 20 ms, as an audio device does, keeping each unit.
class KeepingPuller {
 public:
  explicit KeepingPuller(IMediaFile* f) : file(f), thread([this] { Loop(); }) {}
  ~KeepingPuller() { Stop(); }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  std::vector<Pulled> Units() {
    std::lock_guard g(m);
    return units;
  }
  int64_t LastMs() {
    std::lock_guard g(m);
    return units.empty() ? -1 : units.back().positionMs;
  }

 private:
  void Loop() {
    uint8_t buf[8192];
    int empty = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      uint32_t bytes = 0, rate = 0, ch = 0;
      if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0) {
        Pulled p;
        p.samples.resize(bytes / 2);
        std::memcpy(p.samples.data(), buf, bytes);
        int64_t d = 0;
        file->GetPositionEx(&p.positionMs, &d);
        file->GetPosition(&p.positionS, &d);
        std::lock_guard g(m);
        p.emptyBefore = units.empty() ? 0 : empty;
        units.push_back(std::move(p));
        empty = 0;
      } else {
        ++empty;
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  }
  IMediaFile* file;
  std::atomic<bool> stop{false};
  std::mutex m;
  std::vector<Pulled> units;  // guarded by m
  std::thread thread;
};

TEST(TrackSwitch, AudioSwitchesNeverRepeatSoundNorLeaveAGap) {
  // A key picture every 2 s, and a single one: the step back reads from it.
  for (const std::string& clip :
       {TwoNoiseTracks("noise_tracks_g50.mkv", 50), TwoNoiseTracks("noise_tracks_g1000.mkv", 1000)}) {
    SCOPED_TRACE(clip);
    // With a single key picture each switch reads the file again from its
    // start up to the switch: under ThreadSanitizer beside other work the
    // queued sound ran out first, for 60 to 100 ms. Repeats and the tracks
    // are still checked there, and the 40 ms everywhere else.
#if defined(__SANITIZE_THREAD__)
    const int64_t silenceBound = clip.find("g1000") != std::string::npos ? 8 * kUnit : 2 * kUnit;
#else
    const int64_t silenceBound = 2 * kUnit;
#endif
    const TrackIndex tracks[2] = {TrackIndex(test::ReferenceAudio(clip, 1)),
                                  TrackIndex(test::ReferenceAudio(clip, 2))};
    ASSERT_GT(tracks[0].pcm.size(), size_t(kRate) * 3);
    Instance in(clip);
    std::atomic<int> standIns{0};
    in.listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
      if (e.event == kEventPicture && e.width != 320) ++standIns;
    };
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 2, 5000));
    const int before = standIns;
    KeepingPuller puller(in.file);
    // Back and forth at several positions; a track the file lacks between.
    const int64_t at[] = {500, 900, 1400, 1900, 2300, 2800, 3200};
    int track = 1;
    for (size_t i = 0; i < std::size(at); ++i) {
      ASSERT_TRUE(test::WaitFor([&] { return puller.LastMs() >= at[i]; }, 5000));
      if (i == 3) {
        // Tracks the file lacks change nothing; a subtitle switch touches
        // neither the sound nor the pictures.
        EXPECT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, 3), 0);
        EXPECT_EQ(in.file->Control(kControlSelectTrack, kStreamSubtitle, 1), 0);
        EXPECT_EQ(in.file->Control(kControlSelectTrack, kStreamSubtitle, -1), 1);
        continue;
      }
      track = 3 - track;
      EXPECT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, track), 1);
    }
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 8000));
    puller.Stop();
    EXPECT_EQ(standIns, before) << "no stand-in picture after a switch";

    const std::vector<Pulled> units = puller.Units();
    int64_t last = -1;
    int lastTrack = -1, switches = 0, unknown = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      const Pulled& u = units[i];
      if (u.samples.size() != size_t(kUnit)) continue;
      EXPECT_NEAR(double(u.positionS) * 1000, double(u.positionMs), 1000.0) << "unit " << i;
      int found = -1;
      int64_t start = -1;
      for (int t = 0; t < 2 && found < 0; ++t) {
        start = tracks[t].Find(u.samples);
        if (start >= 0) found = t;
      }
      if (found < 0) {
        ++unknown;
        // Where its pieces come from, for the message.
        std::string pieces;
        for (size_t off = 0; off + 4 <= u.samples.size(); off += 120) {
          std::vector<int16_t> piece(u.samples.begin() + off, u.samples.begin() + off + 4);
          for (int t = 0; t < 2; ++t) {
            auto it = tracks[t].at.find(TrackIndex::Key(piece.data()));
            if (it != tracks[t].at.end()) {
              pieces += ' ';
              pieces += std::to_string(off) + ":" + std::to_string(t) + "@" +
                        std::to_string(it->second);
            }
          }
        }
        ADD_FAILURE() << "unit " << i << " at " << u.positionMs << " ms is neither track's;"
                      << pieces << " (previous at " << last << ")";
        continue;
      }
      if (last >= 0) {
        const int64_t step = start - last;
        EXPECT_GE(step, kUnit) << "sound heard twice at unit " << i << " (" << u.positionMs
                               << " ms)";
        const int64_t silence = step - kUnit + int64_t(u.emptyBefore) * kUnit;
        EXPECT_LE(silence, silenceBound) << "a gap over 40 ms at unit " << i << " (step " << step << ", " << u.emptyBefore << " empty pulls, " << u.positionMs
                                      << " ms)";
      }
      if (lastTrack >= 0 && found != lastTrack) ++switches;
      last = start;
      lastTrack = found;
    }
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(switches, 6);
    EXPECT_EQ(lastTrack, 0) << "the last switch was back to track 1";
    in.file->Close();
  }
}

// A host that pulls the sound on the thread it switches from: while the
// switch waits for its answer nobody pulls, and an audio-only file's queue
// is full by then. The new track's sound must take over all the same,
// with nothing heard twice; also from packets of 16 samples, each less
// than a unit.
TEST(TrackSwitch, ASwitchFromThePullingThreadOfAnAudioOnlyFileAnswers) {
  for (const char* samples : {"1024", "16"}) {
    SCOPED_TRACE(std::string(samples) + " samples a packet");
    const std::string clip = test::MakeClip(
        std::string("noise_tracks_audio_only_6s_") + samples + ".mkv",
        std::string("-f lavfi -i anoisesrc=seed=1:amplitude=0.5:sample_rate=48000:nb_samples=") +
            samples + " -f lavfi -i anoisesrc=seed=2:amplitude=0.5:sample_rate=48000:nb_samples=" +
            samples + " -t 6 -map 0:a -map 1:a -c:a pcm_s16le");
    const TrackIndex tracks[2] = {TrackIndex(test::ReferenceAudio(clip, 1)),
                                  TrackIndex(test::ReferenceAudio(clip, 2))};
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    uint8_t buf[8192];
    std::vector<std::vector<int16_t>> units;
    bool switched = false;
    auto next = std::chrono::steady_clock::now();
    const auto deadline = next + std::chrono::seconds(15);
    while (!in.listener.WaitForCount(kEventEndOfStream, 1, 0) &&
           std::chrono::steady_clock::now() < deadline) {
      // A tick after the last pull: the Demuxer has filled the room it left.
      if (!switched && units.size() == 50) {
        switched = true;
        EXPECT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, 2), 1);
        next = std::chrono::steady_clock::now();
      }
      uint32_t bytes = 0, rate = 0, ch = 0;
      if (in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0) {
        units.emplace_back(bytes / 2);
        std::memcpy(units.back().data(), buf, bytes);
      }
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    ASSERT_TRUE(switched);
    EXPECT_EQ(in.listener.Count(kEventOpenFailed), 0u);
    int64_t last = -1;
    int lastTrack = -1;
    size_t whole = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i].size() != size_t(kUnit)) continue;
      ++whole;
      int found = -1;
      int64_t start = -1;
      for (int t = 0; t < 2 && found < 0; ++t) {
        start = tracks[t].Find(units[i]);
        if (start >= 0) found = t;
      }
      ASSERT_GE(found, 0) << "unit " << i << " is neither track's";
      if (last >= 0) {
        EXPECT_GE(start - last, kUnit) << "sound heard twice at unit " << i;
      }
      last = start;
      lastTrack = found;
    }
    EXPECT_EQ(lastTrack, 1) << "the second track plays after the switch";
    EXPECT_NEAR(double(whole), double(tracks[0].pcm.size()) / kUnit, 2.0)
        << "the file's length of sound, once";
    in.file->Close();
  }
}

// Paused, a switch stays paused: the last picture keeps coming every
// 500 ms and no sound is given; on resume the new track plays.
TEST(TrackSwitch, ASwitchWhilePausedKeepsRepeatingTheLastPicture) {
  const std::string clip = TwoNoiseTracks("noise_tracks_g50.mkv", 50);
  const TrackIndex second(test::ReferenceAudio(clip, 2));
  Instance in(clip);
  ASSERT_EQ(in.file->Open(), 1);
  {
    KeepingPuller puller(in.file);
    ASSERT_TRUE(test::WaitFor([&] { return puller.LastMs() >= 800; }, 5000));
  }
  in.file->Pause();
  EXPECT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, 2), 1);
  EXPECT_TRUE(in.file->IsPaused());
  const size_t pictures = in.listener.Count(kEventPicture);
  EXPECT_TRUE(in.listener.WaitForCount(kEventPicture, pictures + 4, 3000))
      << "the last picture repeats while paused";
  uint8_t buf[8192];
  uint32_t bytes = 0, rate = 0, ch = 0;
  EXPECT_EQ(in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0), 0);
  in.file->Resume();
  KeepingPuller puller(in.file);
  ASSERT_TRUE(test::WaitFor([&] { return puller.Units().size() >= 10; }, 5000));
  puller.Stop();
  int ofSecond = 0;
  for (const Pulled& u : puller.Units()) {
    if (u.samples.size() == size_t(kUnit) && second.Find(u.samples) >= 0) ++ofSecond;
  }
  EXPECT_GE(ofSecond, 9);
  in.file->Close();
}

// Files whose time starts near 10 s: a switch at 3.3 s plays on within 1 s
// of 3.3 s, without an end of stream.
TEST(TrackSwitch, FilesStartingLateSwitchWhereTheyPlay) {
  const std::string tracks =
      " -f lavfi -i sine=f=440:sample_rate=48000 -f lavfi -i sine=f=880:sample_rate=48000 -t 6 "
      "-map 0:v -map 1:a -map 2:a -output_ts_offset 10 ";
  const std::string clips[] = {
      test::MakeClip("late_start_two_tracks.mkv",
                     "-f lavfi -i testsrc2=size=160x120:rate=25" + tracks +
                         "-c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac"),
      test::MakeClip("late_start_two_tracks.ts", "-f lavfi -i testsrc2=size=160x120:rate=25" +
                                                     tracks + "-c:v mpeg2video -q:v 4 -g 12 -c:a mp2"),
  };
  for (const std::string& clip : clips) {
    SCOPED_TRACE(clip);
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    KeepingPuller puller(in.file);
    ASSERT_TRUE(test::WaitFor([&] { return puller.LastMs() >= 3300; }, 6000));
    EXPECT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, 2), 1);
    const size_t switchedAt = puller.Units().size();
    ASSERT_TRUE(test::WaitFor([&] { return puller.Units().size() >= switchedAt + 25; }, 3000));
    EXPECT_EQ(in.listener.Count(kEventEndOfStream), 0u);
    const std::vector<Pulled> units = puller.Units();
    for (size_t i = switchedAt; i < switchedAt + 25; ++i) {
      EXPECT_GE(units[i].positionMs, 3300 - 1000) << "unit " << i;
      EXPECT_LE(units[i].positionMs, 3300 + 1000 + int64_t(i - switchedAt) * 20) << "unit " << i;
    }
    puller.Stop();
    in.file->Close();
  }
}

}  // namespace
}  // namespace zorvex
