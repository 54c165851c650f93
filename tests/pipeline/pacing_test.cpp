// Pictures keep their time whatever the frame rate: slideshows that outlast
// their audio, frame rates above the clock's beat, and variable-rate video
// without audio.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using Clock = std::chrono::steady_clock;
using test::Instance;
using test::RecordedEvent;

struct Timeline {
  std::vector<Clock::time_point> pictures;  // distinct file pictures, first showing
  Clock::time_point end{};
};

// Distinct pictures of the file's size, in order, and the end of stream.
Timeline Watch(const std::vector<RecordedEvent>& events, int width) {
  Timeline t;
  std::set<uint32_t> seen;
  for (const auto& e : events) {
    if (e.event == kEventEndOfStream && t.end == Clock::time_point{}) t.end = e.at;
    if (e.event != kEventPicture || e.width != width || t.end != Clock::time_point{}) continue;
    if (seen.insert(e.crc).second) t.pictures.push_back(e.at);
  }
  return t;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// 8 s of pictures at 0.5 fps over 2 s of sound: once the sound ends the
// pictures still come at their times, and the end follows.
TEST(Pacing, SlideshowThatOutlastsItsAudioKeepsShowingPicturesAndEnds) {
  Instance in(test::MakeClip(
      "pace_slides_0.5fps_8s.mkv",
      "-f lavfi -i testsrc2=size=320x240:rate=0.5 -f lavfi -i "
      "sine=frequency=440:sample_rate=44100:duration=2 -t 8 -map 0:v -map 1:a -c:v libx264 "
      "-pix_fmt yuv420p -c:a aac"));
  const auto opened = Clock::now();
  ASSERT_EQ(in.file->Open(), 1);
  test::AudioPuller puller(in.file);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 14000)) << "no end after the sound";
  const Timeline t = Watch(in.listener.Events(), 320);
  ASSERT_EQ(t.pictures.size(), 4u);
  // While the sound plays a picture may come up to a frame early (it follows
  // the audio); after it, each comes at its own time.
  EXPECT_LT(Seconds(t.pictures[1] - opened), 2.6);
  for (size_t i = 2; i < t.pictures.size(); ++i) {
    EXPECT_NEAR(Seconds(t.pictures[i] - opened), 2.0 * i, 0.6) << "picture " << i;
  }
  EXPECT_GE(Seconds(t.end - opened), 6.0);
  in.file->Close();
}

struct RateCase {
  const char* name;
  int fps;
  double seconds;
};

// Above the clock's 10 ms beat the late pictures are dropped: playback ends
// with the audio, not seconds after it.
TEST(Pacing, HighFrameRatesDropLatePicturesAndEndWithTheAudio) {
  const RateCase cases[] = {{"240 fps", 240, 2.0}, {"1000 fps", 1000, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string secs = std::to_string(c.seconds);
    Instance in(test::MakeClip("pace_" + std::to_string(c.fps) + "fps.mkv",
                               "-f lavfi -i testsrc2=size=160x120:rate=" + std::to_string(c.fps) +
                                   " -f lavfi -i sine=frequency=440:sample_rate=44100 -t " + secs +
                                   " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"));
    ASSERT_EQ(in.file->Open(), 1);
    test::AudioPuller puller(in.file);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 15000));
    puller.Stop();
    const auto events = in.listener.Events();
    Clock::time_point firstPicture{};
    for (const auto& e : events) {
      if (e.event == kEventPicture && e.width == 160) {
        firstPicture = e.at;
        break;
      }
    }
    const Timeline t = Watch(events, 160);
    ASSERT_FALSE(t.pictures.empty());
    EXPECT_LT(Seconds(t.end - firstPicture), c.seconds + 0.6) << "ended long after the audio";
    EXPECT_LT(t.pictures.size(), static_cast<size_t>(c.fps * c.seconds)) << "nothing dropped";
    in.file->Close();
  }
}

// Without audio the time stamps pace the pictures, also where they disagree
// with the stream's nominal rate.
TEST(Pacing, VideoWithoutAudioPlaysInItsDuration) {
  struct Case {
    const char* name;
    std::string clip;
    double span;  // from the first picture's time stamp to the last one's
  };
  const Case cases[] = {
      {"constant 25 fps",
       test::MakeClip("pace_cfr_25fps_1s.mkv",
                      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v "
                      "libx264 -pix_fmt yuv420p"),
       0.96},
      // 13 pictures 40 ms apart, then 3 pictures 200 ms apart.
      {"25 fps, then 5 fps",
       test::MakeClip("pace_vfr_25_then_5.mkv",
                      "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 16 -vf "
                      "setpts='if(lt(N\\,13)\\,N/25\\,0.52+(N-13)/5)/TB' -fps_mode "
                      "passthrough -c:v libx264 -pix_fmt yuv420p"),
       0.92},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance in(c.clip);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000));
    const Timeline t = Watch(in.listener.Events(), 320);
    ASSERT_GE(t.pictures.size(), 15u);
    // Within a frame and a tick.
    EXPECT_NEAR(Seconds(t.pictures.back() - t.pictures.front()), c.span, 0.05);
    in.file->Close();
  }
}

}  // namespace
}  // namespace zorvex
