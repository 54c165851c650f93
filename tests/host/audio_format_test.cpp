// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio format a host gets: every file's sound to its end (the
// resampler's last samples too), and with CreateInstanceParams::audioSampleRate
// one rate for every file and every track.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;
using test::RecordingListener;

constexpr int kDeadlineMs = 20000;

struct Heard {
  std::set<uint32_t> rates;
  std::set<uint32_t> channels;
  double seconds = 0;  // sum of the units' lengths
  bool ended = false;
};

struct RateInstance {
  RecordingListener listener;
  std::u16string path;
  IMediaFile* file = nullptr;
  RateInstance(const std::string& utf8, int32_t rate) : path(test::ToU16(utf8)) {
    file = test::CreateWith(path, &listener,
                            [&](CreateInstanceParams& p) { p.audioSampleRate = rate; });
  }
  ~RateInstance() { test::Library().destroy(file); }

  // Pulls a unit every 10 ms (twice as fast as a device, so the queue stays
  // ahead: a remainder below one unit in the queue is dropped) until the
  // end of the stream, or until `stopAfter` seconds were heard.
  Heard PullToEnd(double stopAfter = 1e9) {
    Heard h;
    static uint8_t buffer[16384];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline && h.seconds < stopAfter) {
      uint32_t bytes = 0, rate = 0, ch = 0;
      if (file->ReadAudio(buffer, &bytes, &rate, &ch, 0, 0) > 0) {
        h.rates.insert(rate);
        h.channels.insert(ch);
        h.seconds += static_cast<double>(bytes) / (2.0 * ch * rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (listener.Count(kEventEndOfStream) > 0) {
        h.ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return h;
  }
};

std::string Mono(int rate) {
  return MakeClip("audio_format_1s_mono_" + std::to_string(rate) + ".wav",
                  "-f lavfi -i sine=f=440:r=" + std::to_string(rate) + ":d=1 -ac 1 -c:a pcm_s16le");
}

TEST(AudioFormat, EveryFileSoundsToItsEndAtItsOwnRule) {
  const struct {
    int rate, delivered;
  } cases[] = {{8000, 8000}, {22050, 44100}, {44100, 44100}, {48000, 48000}, {96000, 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    RateInstance in(Mono(c.rate), 0);
    ASSERT_EQ(in.file->Open(), 1);
    const Heard h = in.PullToEnd();
    EXPECT_TRUE(h.ended);
    EXPECT_EQ(h.rates, std::set<uint32_t>{static_cast<uint32_t>(c.delivered)});
    EXPECT_EQ(h.channels, std::set<uint32_t>{1});
    // 1.00 s is 50 whole units: the converted files lost their last one.
    EXPECT_NEAR(h.seconds, 1.0, 0.001);
  }
}

TEST(AudioFormat, AFixedRateHoldsForEveryFile) {
  for (const int fixed : {48000, 22050}) {
    for (const int rate : {8000, 22050, 44100, 48000, 96000}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz file at " + std::to_string(fixed));
      RateInstance in(Mono(rate), fixed);
      ASSERT_EQ(in.file->Open(), 1);
      const Heard h = in.PullToEnd();
      EXPECT_TRUE(h.ended);
      EXPECT_EQ(h.rates, std::set<uint32_t>{static_cast<uint32_t>(fixed)});
      EXPECT_NEAR(h.seconds, 1.0, 0.020 + 1e-9);
    }
  }
}

TEST(AudioFormat, AFixedRateHoldsAcrossATrackSwitch) {
  const std::string twoTracks = MakeClip(
      "audio_format_48k_44k.mkv",
      "-f lavfi -i sine=f=440:r=48000:d=2 -f lavfi -i sine=f=660:r=44100:d=2 -map 0 -map 1 "
      "-ac 2 -c:a pcm_s16le");
  for (const int fixed : {0, 48000}) {
    SCOPED_TRACE(fixed);
    RateInstance in(twoTracks, fixed);
    ASSERT_EQ(in.file->Open(), 1);
    const Heard first = in.PullToEnd(0.5);
    ASSERT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, 2), 1);
    const Heard second = in.PullToEnd();
    EXPECT_TRUE(second.ended);
    EXPECT_EQ(first.rates, std::set<uint32_t>{48000});
    // A switch happens in place: the sound goes on in the format the host
    // has, with or without a fixed rate.
    EXPECT_EQ(second.rates, std::set<uint32_t>{48000u});
    EXPECT_EQ(second.channels, std::set<uint32_t>{2});
  }
}

TEST(AudioFormat, RatesOutsideTheRangeKeepTheFilesRule) {
  for (const int asked : {7999, 192001, -1}) {
    SCOPED_TRACE(asked);
    RateInstance in(Mono(22050), asked);
    ASSERT_EQ(in.file->Open(), 1);
    EXPECT_EQ(in.PullToEnd().rates, std::set<uint32_t>{44100});
  }
  RateInstance in(Mono(48000), 192000);
  ASSERT_EQ(in.file->Open(), 1);
  const Heard h = in.PullToEnd();
  EXPECT_EQ(h.rates, std::set<uint32_t>{192000});
  EXPECT_NEAR(h.seconds, 1.0, 0.020 + 1e-9);
}

}  // namespace
}  // namespace zorvex
