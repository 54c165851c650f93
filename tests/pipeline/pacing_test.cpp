// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures keep their time whatever the frame rate: slideshows that outlast
// their audio, frame rates above the clock's beat, and variable-rate video
// without audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
                                   " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"),
                true, 0, true);
    ASSERT_EQ(in.file->Open(), 1);
    test::AudioPuller puller(in.file);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 15000));
    puller.Stop();
    const auto events = in.listener.Events();
    Clock::time_point firstPicture{}, end{};
    for (const auto& e : events) {
      if (e.event == kEventPicture && e.width == 160 && firstPicture == Clock::time_point{}) {
        firstPicture = e.at;
      }
      if (e.event == kEventEndOfStream) {
        end = e.at;
        break;
      }
    }
    // Each picture once and in order, shown or dropped as late.
    const std::vector<int64_t> shown = test::ShownIndices(events);
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i) {
      ASSERT_GT(shown[i], shown[i - 1]) << "a picture came twice or out of order";
    }
    const auto total = static_cast<int64_t>(c.fps * c.seconds);
    EXPECT_LT(shown.back(), total);
    EXPECT_LT(shown.size(), static_cast<size_t>(total)) << "nothing dropped";
    // Shown one a beat, without drops, these would take 2.4 and 10 times
    // their length; twice it and a little leaves a loaded machine room (the
    // host's pulls come late there, and so does the end).
    EXPECT_LT(Seconds(end - firstPicture), 2 * c.seconds + 0.6) << "ended long after the audio";
    in.file->Close();
  }
}

// Without audio the time stamps pace the pictures, also where they disagree
// with the stream's nominal rate.
TEST(Pacing, VideoWithoutAudioPlaysInItsDuration) {
  struct Case {
    const char* name;
    std::string clip;
    double span;   // from the first picture's time stamp to the last one's
    int64_t last;  // the last picture's index
  };
  const Case cases[] = {
      {"constant 25 fps",
       test::MakeClip("pace_cfr_25fps_1s.mkv",
                      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v "
                      "libx264 -pix_fmt yuv420p"),
       0.96, 24},
      // 13 pictures 40 ms apart, then 3 pictures 200 ms apart.
      {"25 fps, then 5 fps",
       test::MakeClip("pace_vfr_25_then_5.mkv",
                      "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 16 -vf "
                      "setpts='if(lt(N\\,13)\\,N/25\\,0.52+(N-13)/5)/TB' -fps_mode "
                      "passthrough -c:v libx264 -pix_fmt yuv420p"),
       0.92, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Instance in(c.clip, true, 0, true);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000));
    std::vector<RecordedEvent> shown;
    for (const RecordedEvent& e : in.listener.Events()) {
      if (e.event == kEventEndOfStream) break;
      if (e.event == kEventPicture && e.repeat == 0 && e.index >= 0) shown.push_back(e);
    }
    // Every picture once and in order, or dropped as late (a loaded
    // machine), and the last one shown.
    ASSERT_GE(shown.size(), 2u);
    for (size_t i = 1; i < shown.size(); ++i) {
      ASSERT_GT(shown[i].index, shown[i - 1].index) << "a picture came twice or out of order";
    }
    EXPECT_EQ(shown.back().index, c.last);
    // From the first picture shown to the last, on the wall clock, as their
    // time stamps say: within a frame and a tick, and a late wake-up of the
    // beat on a loaded machine. Paced at the stream's nominal 25 fps, the
    // variable-rate file would take 0.32 s less.
    const double stamps = (shown.back().timeMs - shown.front().timeMs) / 1000.0;
    if (shown.front().index == 0) {
      EXPECT_NEAR(stamps, c.span, 0.002);
    }
    EXPECT_NEAR(Seconds(shown.back().at - shown.front().at), stamps, 0.05 + 0.1);
    in.file->Close();
  }
}

// The file's pictures the host was shown, by their place in ffmpeg's decode,
// with the moment each was first shown; stops at the end of stream.
struct Shown {
  std::vector<size_t> index;
  std::vector<Clock::time_point> at;
  Clock::time_point end{};
  size_t unknown = 0;  // pictures of the file's size that ffmpeg never decoded
};

Shown ShownPictures(const std::vector<RecordedEvent>& events, const std::vector<uint32_t>& crcs,
                    int width) {
  std::map<uint32_t, size_t> place;
  for (size_t i = 0; i < crcs.size(); ++i) place.emplace(crcs[i], i);
  Shown shown;
  std::set<uint32_t> seen;
  for (const auto& e : events) {
    if (e.event == kEventEndOfStream) {
      shown.end = e.at;
      break;
    }
    if (e.event != kEventPicture || e.width != width || !seen.insert(e.crc).second) continue;
    auto it = place.find(e.crc);
    if (it == place.end()) {
      ++shown.unknown;
      continue;
    }
    shown.index.push_back(it->second);
    shown.at.push_back(e.at);
  }
  return shown;
}

struct EarlyEndCase {
  const char* name;
  const char* file;
  const char* codecs;
  double sound;  // seconds of sound in 4 s of pictures
  bool lastPesLate = false;
};

// 4 s of pictures at 25 fps with only 1 or 2 s of sound: once the sound has
// ended the pictures go on at their own time from its end. None is dropped
// for the time that passed while the sound paced them, the stream ends with
// the last picture, and all the sound plays.
TEST(Pacing, PicturesGoOnAtTheirOwnTimeWhenTheSoundEndsEarly) {
  const EarlyEndCase cases[] = {
      {"MP4, 1 s of sound", "pace_early_end_1s.mp4", "-c:v libx264 -g 25 -c:a aac", 1.0},
      {"TS, 1 s of sound", "pace_early_end_1s.ts", "-c:v libx264 -g 25 -c:a aac", 1.0, true},
      {"MP4, 2 s of sound", "pace_early_end_2s.mp4", "-c:v libx264 -g 25 -c:a aac", 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip =
        test::MakeClip(c.file,
                       "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                       "sine=frequency=440:sample_rate=44100:duration=" +
                           std::to_string(c.sound) + " -t 4 -pix_fmt yuv420p " + c.codecs);
    const std::vector<uint32_t> crcs = test::ReferencePictureCrcs(clip);
    ASSERT_EQ(crcs.size(), 100u);
    const double referenceSound = test::ReferenceSoundSeconds(clip);
    ASSERT_NEAR(referenceSound, c.sound, 0.1);
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    test::AudioPuller puller(in.file);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 12000)) << "no end";
    puller.Stop();
    in.file->Close();

    const Shown shown = ShownPictures(in.listener.Events(), crcs, 64);
    EXPECT_EQ(shown.unknown, 0u);
    ASSERT_GE(shown.index.size(), 2u);
    for (size_t i = 1; i < shown.index.size(); ++i) {
      ASSERT_GT(shown.index[i], shown.index[i - 1]) << "out of order";
    }
    // From just past the sound's end every picture is shown, the last one
    // too, but for one a late beat drops: the picture after it then comes
    // late, at least the dropped ones' time after the one before.
    const size_t soundEnd = static_cast<size_t>(c.sound * 25);
    size_t after = 0, droppedOnTime = 0;
    for (size_t i = 0; i < shown.index.size(); ++i) {
      if (shown.index[i] <= soundEnd) continue;
      ++after;
      const size_t skipped = shown.index[i] - shown.index[i - 1] - 1;
      if (skipped > 0 && Seconds(shown.at[i] - shown.at[i - 1]) < skipped * 0.04 - 0.005) {
        droppedOnTime += skipped;
      }
    }
    EXPECT_EQ(droppedOnTime, 0u) << "pictures after the sound were dropped, " << after << " of "
                                 << 100 - soundEnd - 1 << " shown";
    EXPECT_EQ(shown.index.back(), 99u);
    // Every picture at its time on one time line, across the sound's end:
    // the pictures the sound paced and those after it sit within a frame
    // and a tick (and the pull's 20 ms step while the sound paces them) of
    // each other, past the start. Their medians are compared: a beat that
    // wakes late on a loaded machine shows one picture late, it does not
    // move the time line. Any single picture stays within a further 0.1 s.
    std::vector<double> paced, alone;
    double low = 1e9, high = -1e9;
    for (size_t i = 0; i < shown.index.size(); ++i) {
      if (shown.index[i] < 5) continue;
      const double d = Seconds(shown.at[i] - shown.at[0]) - shown.index[i] * 0.04;
      (shown.index[i] > soundEnd ? alone : paced).push_back(d);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    ASSERT_FALSE(paced.empty());
    ASSERT_FALSE(alone.empty());
    EXPECT_LE(std::abs(Median(alone) - Median(paced)), 0.04 + 0.01 + 0.02)
        << "the pictures left their time line at the sound's end";
    EXPECT_LE(high - low, 0.04 + 0.01 + 0.02 + 0.1) << "a picture left its time";
    EXPECT_LT(Seconds(shown.end - shown.at.back()), 0.2) << "the end came late";
    // All the sound was pulled, within one 20 ms unit, and one more that
    // the start drops when the first picture went out before the host's
    // first pull (the unit lies before the picture on screen; a loaded
    // machine makes that happen). FFmpeg's TS reader hands the sound's last
    // PES over only at the end of the file, long after the pictures passed
    // its time: that one AAC frame comes late, and is dropped as sound
    // behind the picture on screen is.
    const double lastPes = c.lastPesLate ? 1024.0 / 44100 : 0.0;
    EXPECT_NEAR(puller.Count() * 0.02, referenceSound, 2 * 0.02 + lastPes + 1e-6);
  }
}

// Without sound, frame rates far above the clock's beat: the Demuxer goes on
// as soon as the clock takes a picture, the late ones are dropped, and the
// stream takes its own length.
TEST(Pacing, HighFrameRatesWithoutSoundKeepTheirDuration) {
  for (int fps : {240, 500, 1000}) {
    SCOPED_TRACE(std::to_string(fps) + " fps");
    const std::string clip = test::MakeClip(
        "pace_" + std::to_string(fps) + "fps_numbered.mkv",
        "-f lavfi -i color=c=black:size=64x48:rate=" + std::to_string(fps) +
            ",format=yuv420p,geq=lum='if(lt(X\\,32)\\,16+mod(N\\,200)\\,16+20*"
            "floor(N/200))':cb=128:cr=128 -t 1 -c:v libx264 -preset ultrafast -qp 0");
    const std::vector<uint32_t> crcs = test::ReferencePictureCrcs(clip);
    ASSERT_EQ(crcs.size(), static_cast<size_t>(fps));
    ASSERT_EQ(std::set<uint32_t>(crcs.begin(), crcs.end()).size(), crcs.size());
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 12000)) << "no end";
    in.file->Close();
    const Shown shown = ShownPictures(in.listener.Events(), crcs, 64);
    EXPECT_EQ(shown.unknown, 0u);
    ASSERT_GE(shown.index.size(), 2u);
    const double frame = 1.0 / fps, tick = 0.01;
    EXPECT_EQ(shown.index.back(), crcs.size() - 1) << "the last picture is always shown";
    EXPECT_LT(shown.index.size(), crcs.size()) << "no late picture was dropped";
    // Each shown within a frame and a tick of its time, and 50 ms for a
    // beat that wakes late on a loaded machine. A Demuxer that waited a beat
    // for each picture would fall behind by most of a second over the file.
    double worst = 0;
    for (size_t i = 1; i < shown.index.size(); ++i) {
      const double late =
          Seconds(shown.at[i] - shown.at[0]) - (shown.index[i] - shown.index[0]) * frame;
      worst = std::max(worst, std::abs(late));
    }
    EXPECT_LE(worst, frame + tick + 0.05);
    // The end follows the last picture at the next beats, or one late wake.
    EXPECT_LT(Seconds(shown.end - shown.at.back()), frame + tick + 0.05) << "the end came late";
  }
}

}  // namespace
}  // namespace zorvex
