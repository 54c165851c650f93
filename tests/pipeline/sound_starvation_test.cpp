// SPDX-License-Identifier: LGPL-2.1-or-later
// Sound that runs dry for a moment against sound that has ended, at the
// pacing itself: the host's pulls (PullAudioUnit) and the clock's ticks
// (PictureDelivery) on one session and its queues, in real time. A Demuxer
// held up by a slow decoder (under a sanitizer, on a loaded machine) leaves
// pictures queued past a sound queue that has run dry; which of the two
// cases it is, only the Demuxer's word or the time without sound tells.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/audio_delivery.h"
#include "pipeline/picture_delivery.h"
#include "runtime/memory.h"

namespace zorvex {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr double kFrame = 0.04;  // 25 fps
constexpr double kUnit = 0.02;   // the host's pull
constexpr int kSide = 16;        // pictures of 16 x 16

struct Shown {
  int64_t index;
  double pts;
  double heard;  // the end of the sound pulled when it went out
  Clock::time_point at;
};

// One session with its queues, a host that pulls every 20 ms and a clock
// that ticks every 10 ms, on the test's thread.
class Playback : public EventTarget {
 public:
  Playback() {
    s.frameRate = 25;
    gate.Enter();
    gate.SetTarget(this);
    gate.Leave();
  }
  ~Playback() {
    delivery.ReleaseHeld(s);
    FreeZeroed(clockBuffer);
  }

  int OnEvent(int event, intptr_t, intptr_t p2, intptr_t, intptr_t) override {
    if (event != kPipelinePicture || p2 == 0) return 0;
    const auto* stamp = reinterpret_cast<const PictureStamp*>(p2);
    if (!stamp->repeat && stamp->index >= 0) {
      shown.push_back({stamp->index, stamp->pts, heard, Clock::now()});
    }
    return 0;
  }

  // Pictures [from, to) at 25 fps, as the Demuxer hands them on.
  void QueuePictures(int from, int to) {
    const uint32_t bytes = kSide * kSide * 3 / 2;
    for (int k = from; k < to; ++k) {
      uint8_t* data = pool.Acquire(bytes);
      ASSERT_NE(data, nullptr);
      const int64_t index = s.picturesReceived++;
      queues.pictures.Push(QueuedPicture{data, bytes, kSide, kSide, 0, k * kFrame, index},
                           [] { return false; });
    }
  }
  // Sound from `from` to `to` seconds in blocks of a unit, 48 kHz stereo.
  void QueueSound(double from, double to) {
    for (double t = from; t < to - 1e-9; t += kUnit) {
      QueuedAudio block;
      block.data.assign(960 * 2 * 2, 0);
      block.sampleRate = 48000;
      block.channels = 2;
      block.pts = t;
      queues.audio.Push(std::move(block), [] { return false; });
    }
  }

  // Plays for `seconds`: a tick every 10 ms, a pull every second tick
  // unless `pullNow` (asked with the pull's number) says no. `outOfReach`
  // is the Demuxer's word at each pull. `onDry` runs once, at the first
  // pull that finds nothing.
  void Play(double seconds, const std::function<bool(int)>& pullNow,
            const std::function<bool()>& outOfReach, const std::function<void()>& onDry = {}) {
    const auto until =
        Clock::now() + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    auto next = Clock::now();
    while (Clock::now() < until) {
      if (++tick % 2 == 0 && pullNow(++pull)) {
        uint8_t unit[7680];
        uint32_t bytes = 0, rate = 0, channels = 0;
        int size = 0;
        const AudioPull got =
            PullAudioUnit(s, queues.audio, outOfReach(), unit, &bytes, &rate, &channels, &size);
        if (got != AudioPull::kNone) {
          heard = s.soundTime + kUnit;
        } else if (!dryAt) {
          dryAt = Clock::now();
          if (onDry) onDry();
        }
      }
      delivery.OnVideoTick(s, &clockBuffer, &clockSize);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<Shown> ShownAfter(Clock::time_point t) const {
    std::vector<Shown> out;
    for (const Shown& p : shown) {
      if (p.at >= t) out.push_back(p);
    }
    return out;
  }

  BufferPool pool;
  MediaQueues queues{pool};
  ListenerGate gate;
  std::atomic<bool> startNotified{false};
  PictureDelivery delivery{queues, gate, pool, startNotified, false};
  PlaybackSession s;
  std::vector<Shown> shown;
  double heard = 0.0;
  std::optional<Clock::time_point> dryAt;

 private:
  uint8_t* clockBuffer = nullptr;
  uint32_t clockSize = 0;
  int tick = 0;
  int pull = 0;
};

// 1 s of sound under 4 s of pictures; the sound queue runs dry at its end
// with pictures queued past it, as behind a Demuxer held up.
void StartDry(Playback& p) {
  p.QueuePictures(0, 100);
  p.QueueSound(0.0, 1.0);
}

// The sound runs dry and comes back 120 ms later; from then on the host
// misses every fourth pull (a slow device). The pictures stand while it is
// away and follow it when it comes: none ahead of the sound pulled by more
// than a frame, and they go on with it.
TEST(SoundStarvation, PicturesWaitForSoundThatRunsDryForAMoment) {
  Playback p;
  StartDry(p);
  const auto always = [](int) { return true; };
  const auto noWord = [] { return false; };
  int dryPull = -1;
  p.Play(
      1.5,
      [&](int n) {
        // Nothing for 120 ms past the first pull that found nothing, then the
        // sound is back.
        if (p.dryAt && dryPull < 0) dryPull = n - 1;
        if (dryPull >= 0 && n == dryPull + 6) p.QueueSound(1.0, 4.0);
        return dryPull < 0 || n < dryPull + 6 || n % 4 != 0;
      },
      noWord);
  ASSERT_TRUE(p.dryAt) << "the sound never ran dry";
  p.Play(0.5, always, noWord);
  const std::vector<Shown> after = p.ShownAfter(*p.dryAt);
  ASSERT_GE(after.size(), 10u) << "the pictures did not follow the sound back";
  int early = 0;
  std::string first;
  for (const Shown& x : after) {
    if (x.pts > x.heard + kFrame + 1e-6 && early++ == 0) {
      first = "picture " + std::to_string(x.index) + " at " + std::to_string(x.pts) +
              " s with the sound at " + std::to_string(x.heard) + " s";
    }
  }
  EXPECT_EQ(early, 0) << early << " pictures ahead of the sound; the first: " << first;
  for (size_t i = 1; i < p.shown.size(); ++i) ASSERT_GT(p.shown[i].index, p.shown[i - 1].index);
}

// The sound ends, and the Demuxer says so (the input has ended): the
// pictures go on at their own time from the sound's end, none held back.
// Without its word, a sound that stays away past the grace is taken as
// ended too: the picture on screen stands for the grace, then they go on,
// none dropped for it.
TEST(SoundStarvation, PicturesGoOnAtTheirOwnTimeWhenTheSoundEnds) {
  for (const bool said : {true, false}) {
    SCOPED_TRACE(said ? "the Demuxer says the sound has ended" : "the sound stays away");
    Playback p;
    StartDry(p);
    p.Play(
        1.0 + 1.5, [](int) { return true; }, [&] { return said; });
    ASSERT_TRUE(p.dryAt) << "the sound never ran dry";
    const double soundEnd = p.heard;
    const double wait = said ? 0.0 : PlaybackSession::kSoundGraceMs / 1000.0;
    // Past the picture on screen at the sound's end (shown up to a frame
    // ahead of it).
    std::vector<Shown> alone;
    for (const Shown& x : p.ShownAfter(*p.dryAt)) {
      if (x.pts > soundEnd + kFrame) alone.push_back(x);
    }
    ASSERT_GE(alone.size(), 20u) << "the pictures stopped with the sound";
    for (size_t i = 1; i < alone.size(); ++i) {
      EXPECT_EQ(alone[i].index, alone[i - 1].index + 1) << "a picture after the sound was dropped";
    }
    // Each at its time from the sound's end (and the grace), within a frame
    // and a tick, and a late wake-up of a loaded machine.
    double worst = 0.0;
    for (const Shown& x : alone) {
      const double late = Seconds(x.at - *p.dryAt) - wait - (x.pts - soundEnd);
      if (std::abs(late) > std::abs(worst)) worst = late;
    }
    EXPECT_LE(worst, kFrame + 0.01 + 0.05) << "the pictures came late after the sound's end";
    EXPECT_GE(worst, -(kFrame + 0.01)) << "the pictures did not wait for the grace";
  }
}

}  // namespace
}  // namespace zorvex
