// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateInstanceParams::stateEvents: a host hears when a seek landed, a
// track changed, the audio format changed and pause or resume took effect,
// and a host that did not ask hears none of it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;

constexpr int kDeadlineMs = 10000;

// The fourth argument of OnEvent is not kept, since no test here reads it.
struct Seen {
  int event;
  intptr_t p1, p2, p4;
};

// Every access to the record takes the lock, so a test can read it while events still arrive from
// another thread.
class StateListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t p1, intptr_t p2, intptr_t, intptr_t p4) override {
    // Relies on the state events being numbered from kEventSeekLanded up: anything lower is
    // dropped, so All() counts state events alone.
    if (event < kEventSeekLanded) return 0;
    std::lock_guard g(lock);
    seen.push_back({event, p1, p2, p4});
    cv.notify_all();
    return 0;
  }
  // Returns a copy made under the lock, so the caller can index it while later events are still
  // being added.
  std::vector<Seen> Of(int event) {
    std::lock_guard g(lock);
    std::vector<Seen> out;
    for (const Seen& s : seen) {
      if (s.event == event) out.push_back(s);
    }
    return out;
  }
  size_t All() {
    std::lock_guard g(lock);
    return seen.size();
  }
  // Counts from the listener's creation, not from this call: an event that came earlier satisfies
  // the wait at once. Returns false if fewer than n have come by the deadline.
  bool WaitFor(int event, size_t n) {
    std::unique_lock g(lock);
    return cv.wait_for(g, std::chrono::milliseconds(kDeadlineMs), [&] {
      size_t k = 0;
      for (const Seen& s : seen) k += s.event == event ? 1 : 0;
      return k >= n;
    });
  }

 private:
  std::mutex lock;
  std::condition_variable cv;
  std::vector<Seen> seen;  // guarded by lock
};

// The file holds a pointer to the listener, so the destructor destroys the file first; its body
// runs before the members go.
struct StateInstance {
  StateListener listener;
  std::u16string path;
  IMediaFile* file = nullptr;
  StateInstance(const std::string& utf8, int32_t stateEvents) : path(test::ToU16(utf8)) {
    file = test::CreateWith(path, &listener,
                            [&](CreateInstanceParams& p) { p.stateEvents = stateEvents; });
  }
  ~StateInstance() { test::Library().destroy(file); }
};

std::string AudioVideo() {
  return MakeClip("state_av_g10.mp4",
                  "-f lavfi -i testsrc=s=160x120:r=25:d=2 -f lavfi -i sine=r=48000:d=2 "
                  "-c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -shortest");
}

// The tracks differ in rate (48000 and 44100) and in language tag, so a switch shows in the tag
// and a changed output format would show in the rate.
std::string TwoLanguages() {
  return MakeClip("state_two_languages.mkv",
                  "-f lavfi -i sine=f=440:r=48000:d=2 -f lavfi -i sine=f=660:r=44100:d=2 "
                  "-map 0 -map 1 -ac 2 -c:a pcm_s16le -metadata:s:a:0 language=eng "
                  "-metadata:s:a:1 language=fre");
}

// The tag's characters lie in the integer's bytes in memory order: on a little-endian machine
// 0x657266 reads as "fre". The extra zero byte ends the string even when all the others are used.
std::string Language(intptr_t packed) {
  char tag[sizeof(intptr_t) + 1] = {};
  std::memcpy(tag, &packed, sizeof(packed));
  return tag;
}

TEST(StateEvents, PauseAndResumeAreHeardWhenTheyTakeEffect) {
  StateInstance in(AudioVideo(), 1);
  in.file->Pause();  // not open: nothing to pause
  ASSERT_EQ(in.file->Open(), 1);
  in.file->Pause();
  in.file->Pause();  // already paused
  // Read without waiting, so the event has to be delivered before Pause returns. A count of 2
  // would mean that the call before Open or the repeated one was reported too.
  EXPECT_EQ(in.listener.Of(kEventPaused).size(), 1u);
  EXPECT_EQ(in.file->Resume(), 1);
  EXPECT_EQ(in.file->Resume(), 1);  // already playing
  EXPECT_EQ(in.listener.Of(kEventResumed).size(), 1u);
  in.file->Close();
}

TEST(StateEvents, ASeekLandsWithTheTimeOfItsFirstSoundOrPicture) {
  const std::string videoOnly =
      MakeClip("state_video_only_g10.mp4",
               "-f lavfi -i testsrc=s=160x120:r=25:d=2 -c:v libx264 -g 10 -pix_fmt yuv420p");
  for (const std::string& clip : {AudioVideo(), videoOnly}) {
    SCOPED_TRACE(clip);
    StateInstance in(clip, 1);
    ASSERT_EQ(in.file->Open(), 1);
    test::AudioPuller pull(in.file);
    EXPECT_EQ(in.file->SetPosEx(1000), 1);
    ASSERT_TRUE(in.listener.WaitFor(kEventSeekLanded, 1)) << "the seek never landed";
    const Seen landed = in.listener.Of(kEventSeekLanded)[0];
    // A key picture every 0.4 s: the seek lands on the one at 0.8 s (the
    // sound from a little before it).
    EXPECT_GE(landed.p1, 700);
    // The landing may not lie past the target of 1000 ms.
    EXPECT_LE(landed.p1, 1000);
    int64_t pos = 0, duration = 0;
    in.file->GetPositionEx(&pos, &duration);
    // Playback may already have moved on, so only a lower bound holds: one 40 ms frame before the
    // reported landing.
    EXPECT_GE(pos, landed.p1 - 40);
    pull.Stop();
    EXPECT_EQ(in.listener.Of(kEventSeekLanded).size(), 1u);
    in.file->Close();
  }
}

TEST(StateEvents, ATrackSwitchAndTheNewAudioFormatAreHeard) {
  StateInstance in(TwoLanguages(), 1);
  ASSERT_EQ(in.file->Open(), 1);
  test::AudioPuller pull(in.file);
  ASSERT_TRUE(in.listener.WaitFor(kEventAudioFormat, 1));
  // Track numbers count from 1 here: 2 is the second sound track, the one tagged "fre".
  ASSERT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, 2), 1);
  const std::vector<Seen> changed = in.listener.Of(kEventTrackChanged);
  ASSERT_EQ(changed.size(), 1u) << "2057 comes before Control returns";
  EXPECT_EQ(changed[0].p1, kStreamAudio);
  EXPECT_EQ(changed[0].p2, 2);
  EXPECT_EQ(Language(changed[0].p4), "fre");
  // The switch happens in place and keeps the host's format (48 kHz, the
  // first track's): no second 2058 while the new track plays.
  const size_t unitsBefore = pull.Count();
  // 15 units of 20 ms each give a late format event time to show up before the count below.
  ASSERT_TRUE(test::WaitFor([&] { return pull.Count() >= unitsBefore + 15; }, 5000))
      << "no 300 ms of sound after the switch";
  pull.Stop();
  const std::vector<Seen> formats = in.listener.Of(kEventAudioFormat);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].p1, 48000);
  EXPECT_EQ(formats[0].p2, 2);
  in.file->Close();
}

TEST(StateEvents, AHostThatDidNotAskHearsNone) {
  StateInstance in(TwoLanguages(), 0);
  ASSERT_EQ(in.file->Open(), 1);
  test::AudioPuller pull(in.file);
  // Sound must flow first, as the first format event would come with it.
  EXPECT_TRUE(test::WaitFor([&] { return pull.Count() > 5; }, kDeadlineMs));
  in.file->Pause();
  in.file->Resume();
  in.file->SetPosEx(500);
  ASSERT_EQ(in.file->Control(kControlSelectTrack, kStreamAudio, 2), 1);
  // Taken after the switch, so the units waited for next are pulled with every request already
  // made.
  const size_t before = pull.Count();
  EXPECT_TRUE(test::WaitFor([&] { return pull.Count() > before + 5; }, kDeadlineMs));
  pull.Stop();
  in.file->Close();
  // Checked after Close, so an event raised while closing would count as well.
  EXPECT_EQ(in.listener.All(), 0u);
}

}  // namespace
}  // namespace zorvex
