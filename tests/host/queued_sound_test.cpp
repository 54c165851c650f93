// SPDX-License-Identifier: LGPL-2.1-or-later
// How much decoded sound waits for the host where no picture holds the
// reading back: beside a video that stopped early.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

// 2 s of pictures beside 60 s of sound: once the pictures stop, the sound
// is read only a few seconds ahead of the host, not to the byte limit.
TEST(QueuedSound, SoundPastTheLastPictureIsBoundedByTime) {
  const std::string clip = test::MakeClip(
      "sound_outlasts_video_2s_60s.mp4",
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i "
      "sine=frequency=440:sample_rate=8000:duration=60 -c:v libx264 -pix_fmt yuv420p -c:a aac "
      "-b:a 24k");
  test::RecordingListener listener;
  const std::u16string path = test::ToU16(clip);
  CFFmpegMediaFile* f = CFFmpegMediaFile::Create(path.c_str(), &listener, true);
  ASSERT_EQ(f->Open(), 1);
  double most = 0.0;
  {
    test::AudioPuller puller(f);
    // Past the pictures' end, and a second more.
    int64_t position = 0, duration = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (position < 3500 && std::chrono::steady_clock::now() < deadline) {
      most = std::max(most, f->QueuedAudioSeconds().value_or(0.0));
      test::WaitFor([] { return false; }, 20);
      f->GetPositionEx(&position, &duration);
    }
    EXPECT_GE(position, 3500) << "the sound did not play on past the pictures";
    EXPECT_EQ(puller.Gaps(), 0u) << "the bound starved the sound";
    puller.Stop();
  }
  // Two seconds ahead, and what one packet decodes to.
  EXPECT_LE(most, 2.5) << "sound past the last picture was read far ahead";
  EXPECT_GT(most, 0.5);
  f->Close();
  f->Destroy();
}

}  // namespace
}  // namespace zorvex
