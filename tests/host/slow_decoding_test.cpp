// SPDX-License-Identifier: LGPL-2.1-or-later
// A file the machine cannot decode in real time: the sound must go on
// without gaps while the pictures fall behind and catch up by skipping.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

// 4K60 H.264 with CABAC at a low quantiser: about 20 MB for 1.2 s, and on one
// decoder thread several times slower than real time on any machine here,
// while cheap to encode. A key picture every half second.
std::string SlowClip() {
  return test::MakeClip(
      "slow_h264_3840x2160_60fps_1200ms.mp4",
      "-f lavfi -i testsrc2=size=3840x2160:rate=60:duration=1.2 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=1.2 -c:v libx264 -preset ultrafast "
      "-coder 1 -qp 16 -pix_fmt yuv420p -g 30 -c:a aac -ac 2");
}

TEST(SlowDecoding, TheSoundKeepsGoingWhileThePicturesCatchUp) {
  test::Instance in(SlowClip(), true, 1);
  in.listener.computeCrc = false;
  ASSERT_EQ(in.file->Open(), 1);
  test::AudioPuller puller(in.file);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 30000)) << "no end";
  puller.Stop();
  const auto positions = puller.Positions();
  ASSERT_FALSE(positions.empty());
  EXPECT_GE(positions.back(), 1000) << "the sound did not play to its end";
  // Decoding every picture, the sound came at the decoder's pace, with
  // silence for most of the pulls.
  EXPECT_LE(puller.Gaps(), 5u) << "the sound stopped while the pictures were decoded";
  size_t pictures = 0;
  for (const auto& e : in.listener.Events()) pictures += e.event == kEventPicture;
  EXPECT_GE(pictures, 2u) << "the pictures stopped altogether";
  bool skipping = false;
  for (const std::string& line : in.listener.LogLines()) {
    skipping |= line.find("decoding fewer pictures") != std::string::npos;
  }
  EXPECT_TRUE(skipping) << "no log line said the video fell behind";
  in.file->Close();
}

}  // namespace
}  // namespace zorvex
