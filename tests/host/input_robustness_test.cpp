// SPDX-License-Identifier: LGPL-2.1-or-later
// What a host sees for input the library must refuse or bound: opening fails
// with 2053 and a log line, never a hang or an abort; a still beside the sound
// ends after the sound; odd sizes are announced as they are laid out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "host/create_instance.h"
#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"
#include "tests/support/ts_restamp.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;
using test::Instance;
using test::MakeClip;
using test::RecordedEvent;

constexpr int kDeadlineMs = 10000;

// Pulls 20 ms units as an audio device would, until destroyed.
class Pull {
 public:
  explicit Pull(IMediaFile* file)
      : thread([this, file] {
          uint8_t buf[8192];
          while (!stop) {
            uint32_t bytes = 0, rate = 0, ch = 0;
            if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0) ++units;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Pull() {
    stop = true;
    thread.join();
  }
  std::atomic<int> units{0};

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
};

bool HasLog(Instance& in, const std::string& part) {
  for (const std::string& l : in.listener.LogLines()) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(InputRobustness, PicturesOfImpossibleSizesFailTheOpening) {
  const std::string files[] = {
      MakeClip("input_ffv1_1000000x2.mkv",
               "-f lavfi -i color=c=gray:s=1000000x2:r=25:d=0.04 -frames:v 1 -c:v ffv1"),
      MakeClip("input_ffv1_1x1.mkv",
               "-f lavfi -i color=c=gray:s=2x2:r=25:d=0.04 -vf scale=1:1 -pix_fmt yuv444p "
               "-frames:v 1 -c:v ffv1"),
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Instance in(path);
    EXPECT_EQ(in.file->Open(), 0);
    EXPECT_EQ(in.listener.Count(kEventOpenFailed), 1u);
    EXPECT_TRUE(HasLog(in, "Demuxer::OpenVideo: picture size"));
    int audioOnly = -1;
    FileInfo info{};
    EXPECT_EQ(in.file->QueryFileInfo(0, &audioOnly, &info), 0);
  }
}

TEST(InputRobustness, PathsThatAreNotRegularFilesFailWithoutBlocking) {
  const std::string dir = test::FreshDir("host_paths");
  const std::string fifo = dir + "/pipe.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir + "/folder.mkv";
  fs::create_directory(folder);
  const std::string device = dir + "/null.mkv";
  fs::create_symlink("/dev/null", device);
  for (const std::string& path : {fifo, folder, device}) {
    SCOPED_TRACE(path);
    Instance in(path);
    auto opened = std::async(std::launch::async, [&] {
      int audioOnly = -1;
      FileInfo info{};
      return in.file->QueryFileInfo(0, &audioOnly, &info) * 10 + in.file->Open();
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "blocked";
      for (int i = 0;
           i < 2 && opened.wait_for(std::chrono::seconds(1)) != std::future_status::ready; ++i) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    }
    EXPECT_EQ(opened.get(), 0);
    EXPECT_EQ(in.listener.Count(kEventOpenFailed), 1u);
  }
  // What a symlink leads to is opened when it is a regular file.
  const std::string link = dir + "/link.mkv";
  fs::create_symlink(MakeClip("host_video_64x48.mkv",
                              "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -c:v ffv1"),
                     link);
  Instance in(link);
  EXPECT_EQ(in.file->Open(), 1);
  EXPECT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, kDeadlineMs));
}

std::string StillBesideSound() {
  return MakeClip("demux_still_sound.mkv",
                  "-f lavfi -i sine=frequency=440:duration=2 "
                  "-f lavfi -i color=c=red:s=64x64:r=1/1000:d=1000 "
                  "-map 0:a -map 1:v -frames:v 1 -c:v mjpeg -c:a aac");
}

std::string Mp3WithCover() {
  return MakeClip("input_cover.mp3",
                  "-f lavfi -i sine=frequency=440:duration=2 "
                  "-f lavfi -i color=c=red:s=64x64:d=0.04 -map 0:a -map 1:v -frames:v 1 "
                  "-c:a libmp3lame -b:a 64k -c:v mjpeg -disposition:v attached_pic "
                  "-id3v2_version 3");
}

TEST(InputRobustness, AStillBesideTheSoundEndsAfterTheSound) {
  for (const std::string& path : {StillBesideSound(), Mp3WithCover()}) {
    for (const bool ex : {false, true}) {
      SCOPED_TRACE(path + (ex ? " CreateInstanceEx" : " CreateInstance"));
      Instance in(path, ex);
      ASSERT_EQ(in.file->Open(), 1);
      EXPECT_TRUE(in.file->IsAudioOnly());
      Pull pull(in.file);
      ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, kDeadlineMs)) << "no 2050";
      EXPECT_GE(pull.units, 90) << "2050 before the sound was played";
      size_t cover = 0;
      for (const RecordedEvent& e : in.listener.Events()) {
        if (e.event == kEventPicture && e.width == 64 && e.height == 64) ++cover;
      }
      // CreateInstance shows no picture for a file played by its sound;
      // CreateInstanceEx shows the file's own picture.
      if (ex) {
        EXPECT_GE(cover, 1u);
      } else {
        EXPECT_EQ(in.listener.Count(kEventPicture), 0u);
      }
      in.file->Close();
    }
  }
}

// Every picture of an odd-sized clip is shown at its even size, or dropped
// as late (a loaded machine): shown plus dropped is the clip's ten, and
// none comes twice.
TEST(InputRobustness, OddSizesAreAnnouncedAsTheyAreLaidOut) {
  const std::u16string path = test::ToU16(MakeClip(
      "input_odd_321x241.mkv", "-f lavfi -i testsrc=size=321x241:rate=25:duration=0.4 -c:v ffv1"));
  test::RecordingListener listener;
  CreateInstanceParams params{sizeof params, path.c_str(), &listener, 0};
  CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->Open(), 1);
  ASSERT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, kDeadlineMs));
  size_t real = 0;
  std::set<uint32_t> crcs;
  for (const RecordedEvent& e : listener.Events()) {
    if (e.event == kEventEndOfStream) break;                   // then the last picture repeats
    if (e.event != kEventPicture || e.width == 640) continue;  // the black stand-in
    ++real;
    crcs.insert(e.crc);
    EXPECT_EQ(e.width, 320);
    EXPECT_EQ(e.height, 240);
    EXPECT_EQ(e.size, 320 * 240 * 3 / 2);
  }
  EXPECT_EQ(crcs.size(), real) << "a picture came twice";
  EXPECT_EQ(real + instance->PicturesDropped(), 10u) << real << " shown";
  instance->Destroy();
}

// A TS whose 2 s of pictures lie 12 s further on in the file than the sound
// they go with (muxed that late by their times, then stamped back): FFmpeg's
// probe reaches no picture and leaves the stream without a size or pixel
// format. The file plays, and each of its 50 pictures is shown once or
// dropped as late (they are all key pictures, so the catch-up skips none).
TEST(InputRobustness, AVideoBeyondTheProbeStillPlaysItsPictures) {
  const std::string muxed = MakeClip(
      "input_video_12s_later_on.ts",
      "-itsoffset 12 -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
      "sine=frequency=440:sample_rate=44100:duration=14 -c:v libx264 -g 1 -pix_fmt yuv420p "
      "-c:a aac -ac 2 -output_ts_offset 10");
  const std::string clip =
      test::RestampTs(muxed, "input_video_12s_later_in_the_file.ts", test::kTsFirstPid, 0.0, -12.0);
  const std::u16string path = test::ToU16(clip);
  test::RecordingListener listener;
  CreateInstanceParams params{sizeof params, path.c_str(), &listener, 0};
  CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
  ASSERT_NE(instance, nullptr);
  FileInfo info{};
  int audioOnly = -1;
  ASSERT_EQ(instance->QueryFileInfo(0, &audioOnly, &info), 1) << "the file was refused";
  EXPECT_EQ(audioOnly, 0);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  ASSERT_EQ(instance->Open(), 1);
  {
    test::AudioPuller puller(instance);
    EXPECT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, 14000 + 2 * kDeadlineMs)) << "no end";
  }
  size_t shown = 0;
  std::set<uint32_t> crcs;
  for (const RecordedEvent& e : listener.Events()) {
    if (e.event == kEventEndOfStream) break;                   // then the last picture repeats
    if (e.event != kEventPicture || e.width != 320) continue;  // the stand-in
    EXPECT_TRUE(crcs.insert(e.crc).second) << "a picture came twice";
    ++shown;
  }
  EXPECT_EQ(shown + instance->PicturesDropped(), 50u) << shown << " shown";
  instance->Close();
  instance->Destroy();
}

TEST(InputRobustness, AWavWithoutSamplesTellsAnUnknownDuration) {
  Instance in(MakeClip("input_header_only.wav",
                       "-f lavfi -i anullsrc=r=44100:cl=mono -frames:a 0 -fflags +bitexact"));
  ASSERT_EQ(in.file->Open(), 1);
  int64_t pos = 0, duration = 0;
  ASSERT_EQ(in.file->GetPositionEx(&pos, &duration), 1);
  EXPECT_EQ(duration, -1);
  ASSERT_EQ(in.file->GetPosition(&pos, &duration), 1);
  EXPECT_EQ(duration, -1);
}

}  // namespace
}  // namespace zorvex
