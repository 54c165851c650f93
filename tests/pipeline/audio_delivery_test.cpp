// SPDX-License-Identifier: LGPL-2.1-or-later
// The host's audio pull, end to end on clips made by the ffmpeg tool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Instance;
using test::Library;
using test::RecordedEvent;
using test::RecordingListener;

struct Pulled {
  std::vector<int16_t> samples;
  uint32_t rate = 0, channels = 0, unitBytes = 0;
  size_t units = 0;
  bool formatChanged = false;
};

// Pulls audio like an audio device: one unit every periodMs, on absolute deadlines.
class Puller {
 public:
  Puller(IMediaFile* file, int periodMs) : file(file), periodMs(periodMs) {
    thread = std::thread([this] { Loop(); });
  }
  ~Puller() { Stop(); }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  std::atomic<int64_t> lastAudioMs{-1};
  Pulled Result() {
    std::lock_guard g(mutex);
    return pulled;
  }

 private:
  void Loop() {
    auto next = std::chrono::steady_clock::now();
    uint8_t buf[8192];
    while (!stop) {
      uint32_t bytes = 0, rate = 0, ch = 0;
      if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0) {
        int64_t ms = 0, d = 0;
        file->GetPositionEx(&ms, &d);
        lastAudioMs = ms;
        std::lock_guard g(mutex);
        if (pulled.units > 0 && (rate != pulled.rate || ch != pulled.channels)) {
          pulled.formatChanged = true;
        }
        pulled.rate = rate;
        pulled.channels = ch;
        pulled.unitBytes = bytes;
        ++pulled.units;
        const auto* s = reinterpret_cast<const int16_t*>(buf);
        pulled.samples.insert(pulled.samples.end(), s, s + bytes / 2);
      }
      next += std::chrono::milliseconds(periodMs);
      std::this_thread::sleep_until(next);
    }
  }

  IMediaFile* file;
  int periodMs;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  Pulled pulled;
  std::thread thread;
};

struct FormatCase {
  const char* name;
  const char* args;
  uint32_t rate, channels, unitBytes;
};

TEST(AudioPull, UnitsHaveTheOutputFormat) {
  const FormatCase cases[] = {
      {"aac_44100_stereo.mp4",
       "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 1.5 -c:a aac", 44100, 2, 3528},
      {"mp3_22050_mono.mp3",
       "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 1.5 -c:a libmp3lame", 44100, 1, 1764},
      {"ac3_48000_51.ac3", "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 6 -t 1.5 -c:a ac3",
       48000, 2, 3840},
      {"pcm_16000_mono.wav",
       "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 1.5 -c:a pcm_s16le", 16000, 1, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance in(test::MakeClip(c.name, c.args));
    ASSERT_EQ(in.file->Open(), 1);
    EXPECT_TRUE(in.file->IsAudioOnly());
    Puller puller(in.file, 20);
    ASSERT_TRUE(test::WaitFor([&] { return puller.Result().units >= 5; }, 5000));
    puller.Stop();
    Pulled p = puller.Result();
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.channels, c.channels);
    EXPECT_EQ(p.unitBytes, c.unitBytes);
    EXPECT_FALSE(p.formatChanged);
    in.file->Close();
  }
}

TEST(AudioPull, WholeFileComesBackAsAContinuousSine) {
  Instance in(test::MakeClip("sine_1000hz_2s_44100_stereo.mp4",
                             "-f lavfi -i sine=frequency=1000:sample_rate=44100 -ac 2 -t 2 -c:a "
                             "aac -b:a 192k"));
  ASSERT_EQ(in.file->Open(), 1);
  Puller puller(in.file, 20);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 8000));
  // Let the last queued units go out.
  test::WaitFor([&] { return false; }, 200);
  puller.Stop();
  Pulled p = puller.Result();
  ASSERT_EQ(p.channels, 2u);
  const size_t frames = p.samples.size() / 2;
  const double seconds = static_cast<double>(frames) / p.rate;
  EXPECT_NEAR(seconds, 2.0, 0.04) << "length within 2 %";
  // Phase continuity: the zero crossings of a 1 kHz tone lie 22.05 samples
  // apart; a gap or a repeated unit shifts every later one.
  std::vector<double> crossings;
  for (size_t i = 1; i < frames; ++i) {
    double a = p.samples[2 * (i - 1)], b = p.samples[2 * i];
    if (a < 0 && b >= 0) crossings.push_back(static_cast<double>(i - 1) + (-a) / (b - a));
  }
  ASSERT_GT(crossings.size(), 1500u);
  const double period = 44100.0 / 1000.0;
  double worst = 0;
  // Skip the codec's fade-in and fade-out.
  for (size_t k = 20; k + 20 < crossings.size(); ++k) {
    double d = crossings[k + 1] - crossings[k];
    worst = std::max(worst, std::fabs(d - period));
  }
  EXPECT_LT(worst, 1.0) << "no gap and no repeat inside the audio";
  in.file->Close();
}

std::string SameTone(int channels) {
  std::string exprs;
  for (int i = 0; i < channels; ++i) exprs += (i > 0 ? "|" : "") + std::string("sin(440*2*PI*t)");
  return exprs;
}

// Packets of a few samples each: the queue is bounded by time, so it holds
// whole units, and a pull keeps what is short of a unit for the blocks still
// to come. All the sound plays, and playback starts.
TEST(AudioPull, TinyPacketsPlayAllTheirSound) {
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"pcm_16_samples_a_packet.mkv",
       "-f lavfi -i sine=frequency=440:sample_rate=44100:samples_per_frame=16:duration=2 -c:a "
       "pcm_s16le"},
      {"pcm_32_samples_a_packet.mkv",
       "-f lavfi -i sine=frequency=440:sample_rate=44100:samples_per_frame=32:duration=2 -c:a "
       "pcm_s16le"},
      // 4,096-byte packets of 64 channels: 32 samples each.
      {"pcm_64_channels.wav",
       "-f lavfi -i 'aevalsrc=exprs=" + SameTone(64) + ":s=44100:d=0.6' -c:a pcm_s16le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = test::MakeClip(c.name, c.args);
    const double reference = test::ReferenceSoundSeconds(clip);
    ASSERT_GT(reference, 0.5);
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    Puller puller(in.file, 20);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 8000)) << "no end";
    puller.Stop();
    EXPECT_EQ(in.listener.Count(kEventPlaybackStarted), 1u);
    const Pulled p = puller.Result();
    EXPECT_NEAR(p.units * 0.02, reference, 0.02 + 1e-6) << "sound was lost";
    in.file->Close();
  }
}

TEST(AudioPull, PausedPullsNothingSeekResumesFlushEmpties) {
  // Until a seek's first picture is queued, up to 10 s of its sound may be
  // read ahead; a file shorter than that past the landing can have all its
  // sound flushed, and then nothing flows again (1 run in 160 beside others).
  Instance in(test::MakeClip("h264_aac_320x240_14s_g25.mp4",
                             "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100 -t 14 -c:v libx264 -pix_fmt "
                             "yuv420p -g 25 -c:a aac -ac 2 -shortest"));
  ASSERT_EQ(in.file->Open(), 1);
  uint8_t buf[8192];
  uint32_t bytes, rate, ch;
  ASSERT_TRUE(
      test::WaitFor([&] { return in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0; }, 5000));
  in.file->Pause();
  int64_t before = 0, dur = 0;
  in.file->GetPositionEx(&before, &dur);
  EXPECT_EQ(in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0), 0);
  int64_t after = 0;
  in.file->GetPositionEx(&after, &dur);
  EXPECT_EQ(before, after);
  in.file->Resume();
  in.file->SetPosEx(1200);
  ASSERT_TRUE(test::WaitFor(
      [&] {
        if (in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) == 0) return false;
        in.file->GetPositionEx(&after, &dur);
        return true;
      },
      5000));
  // The seek lands on the key picture at 1 s.
  EXPECT_GE(after, 850);
  EXPECT_LT(after, 1600) << "audio resumes from the new position";
  in.file->FlushAudio();
  EXPECT_EQ(in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0), 0);
  EXPECT_TRUE(
      test::WaitFor([&] { return in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0; }, 5000))
      << "audio flows again after the flush";
  in.file->Close();
}

TEST(AudioPull, PicturesFollowThePulledAudio) {
  // Picture N has luma 4 N, so its time can be read off its pixels.
  Instance in(
      test::MakeClip("counter_64x64_aac_2s.mkv",
                     "-f lavfi -i color=c=black:size=64x64:rate=25,geq=lum=N*4:cb=128:cr=128 "
                     "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:v ffv1 "
                     "-pix_fmt yuv420p -c:a aac -ac 2 -shortest"));
  std::mutex m;
  std::vector<int64_t> leads;  // picture time minus audio position at delivery, ms
  std::vector<int> frames;
  std::atomic<Puller*> puller{nullptr};
  std::atomic<bool> ended{false};
  in.listener.keepPictures = true;
  in.listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
    // After 2050 the clock repeats the last picture at once.
    if (e.event == kEventEndOfStream) ended = true;
    Puller* p = puller.load();
    if (e.event != kEventPicture || e.width != 64 || p == nullptr || p->lastAudioMs < 0 || ended) {
      return;
    }
    const int frame = (e.picture[64 * 32 + 32] + 2) / 4;
    std::lock_guard g(m);
    frames.push_back(frame);
    leads.push_back(frame * 40 - p->lastAudioMs);
  };
  ASSERT_EQ(in.file->Open(), 1);
  Puller pull(in.file, 20);
  puller = &pull;
  // Read as a host's progress bar does, but every millisecond: a position
  // set from the picture on screen (a frame ahead of the sound) and then
  // from the next unit stepped back by up to a frame.
  int64_t lastPos = -1;
  std::string back;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < until) {
    test::WaitFor([&] { return false; }, 1);
    int64_t p = 0, d = 0;
    in.file->GetPositionEx(&p, &d);
    if (p < lastPos && back.empty()) back = std::to_string(lastPos) + " to " + std::to_string(p);
    lastPos = p;
  }
  EXPECT_TRUE(back.empty()) << "the position stepped back from " << back << " ms";
  EXPECT_GT(lastPos, 300);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 8000));
  puller = nullptr;
  pull.Stop();
  in.file->Close();
  std::lock_guard g(m);
  ASSERT_GT(leads.size(), 30u);
  // Past the start, each picture is within one frame plus one tick of the
  // audio (and one 20 ms unit for the position's own step).
  for (size_t i = 3; i < leads.size(); ++i) {
    EXPECT_LE(leads[i], 40 + 10 + 20) << "picture " << frames[i] << " leads the audio";
    EXPECT_GE(leads[i], -(40 + 10 + 20)) << "picture " << frames[i] << " lags the audio";
  }
  // Each once and in order; a gap is a late picture dropped (a loaded
  // machine), and the last one is shown.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]);
  EXPECT_EQ(frames.back(), 49);
}

TEST(AudioOnly, PictureAndStartNotice) {
  std::string mp3 = test::MakeClip("mp3_22050_mono.mp3",
                                   "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 1.5 -c:a "
                                   "libmp3lame");
  {
    Instance in(mp3);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 2, 3000));
    auto pics = in.listener.Events();
    for (const auto& e : pics) {
      if (e.event == kEventPicture) {
        EXPECT_EQ(e.width, 480);
        EXPECT_EQ(e.height, 360);
      }
    }
    EXPECT_EQ(in.listener.Count(kEventPlaybackStarted), 0u) << "not before the first unit";
    Puller puller(in.file, 20);
    ASSERT_TRUE(test::WaitFor([&] { return puller.Result().units >= 10; }, 5000));
    puller.Stop();
    EXPECT_EQ(in.listener.Count(kEventPlaybackStarted), 1u);
    in.file->Close();
    ASSERT_EQ(in.file->Open(), 1);
    Puller again(in.file, 20);
    ASSERT_TRUE(test::WaitFor([&] { return again.Result().units >= 5; }, 5000));
    again.Stop();
    EXPECT_EQ(in.listener.Count(kEventPlaybackStarted), 1u) << "once per instance";
    in.file->Close();
  }
  {
    Instance in(mp3, false);  // CreateInstance: no picture for audio-only files
    ASSERT_EQ(in.file->Open(), 1);
    Puller puller(in.file, 20);
    ASSERT_TRUE(test::WaitFor([&] { return puller.Result().units >= 20; }, 5000));
    puller.Stop();
    EXPECT_EQ(in.listener.Count(kEventPicture), 0u);
    in.file->Close();
  }
  {
    // A still picture beside the sound is the file's own picture.
    std::string still = test::MakeClip(
        "still_beside_sound.mkv",
        "-f lavfi -i color=c=red:size=320x240:rate=1/1000 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 2 -map 0:v -map 1:a -c:v mjpeg -r 1/1000 -c:a aac "
        "-shortest");
    Instance in(still);
    ASSERT_EQ(in.file->Open(), 1);
    EXPECT_TRUE(in.file->IsAudioOnly());
    Puller puller(in.file, 20);
    ASSERT_TRUE(in.listener.WaitUntil(
        [](const auto& ev) {
          for (const auto& e : ev) {
            if (e.event == kEventPicture && e.width == 320) return true;
          }
          return false;
        },
        5000))
        << "the file's own picture replaces the music note";
    puller.Stop();
    in.file->Close();
    // Through CreateInstance the still picture is never shown, and must not
    // hold back the end.
    Instance plain(still, false);
    ASSERT_EQ(plain.file->Open(), 1);
    Puller toTheEnd(plain.file, 20);
    EXPECT_TRUE(plain.listener.WaitForCount(kEventEndOfStream, 1, 8000))
        << "an unshown still picture kept the queues from draining";
    toTheEnd.Stop();
    plain.file->Close();
  }
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

TEST(AudioPull, SeekPastTheEndEndsOnce) {
  // The whole file fits the queue, so the Demuxer waits at its end for the
  // queue to drain; the seek empties the queue. Only the end of the new
  // reading pass may be reported.
  test::Instance in(test::MakeClip("pcm_16000_mono.wav",
                                   "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 1.5 -c:a "
                                   "pcm_s16le"));
  ASSERT_EQ(in.file->Open(), 1);
  uint8_t buf[8192];
  uint32_t bytes, rate, ch;
  ASSERT_TRUE(
      test::WaitFor([&] { return in.file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0; }, 5000));
  in.file->SetPosEx(100000);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 5000));
  EXPECT_FALSE(in.listener.WaitForCount(kEventEndOfStream, 2, 500)) << "a stale end was reported";
  in.file->Close();
}

}  // namespace
}  // namespace zorvex
