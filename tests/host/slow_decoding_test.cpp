// SPDX-License-Identifier: LGPL-2.1-or-later
// A file the machine cannot decode in real time: the sound must go on
// without gaps while the pictures fall behind and catch up by skipping.
#include <gtest/gtest.h>

#include <chrono>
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
  size_t pictures = 0;
  std::chrono::steady_clock::time_point firstPicture{};
  for (const auto& e : in.listener.Events()) {
    if (e.event != kEventPicture || e.width != 3840) continue;  // not the stand-in
    if (pictures++ == 0) firstPicture = e.at;
  }
  EXPECT_GE(pictures, 2u) << "the pictures stopped altogether";
  // Decoding every picture, the sound came at the decoder's pace, with
  // silence for most of the pulls. The Demuxer keeps the sound ahead of the
  // slowest decode it has measured, so the silence counts from the first
  // picture on: the first key picture's cost is known only once it is
  // decoded (0.27 s here on an idle machine against the 0.35 s of sound read
  // before it; 0.4 to 0.8 s with a busy process per core, which stopped the
  // sound for 6 to 19 pulls before it, and at most 3 after it, in the plain build).
  // Under ThreadSanitizer on a loaded machine not even the reading keeps up:
  // with every picture held and none decoded, 0.66 s of sound took 0.86 s to
  // read (FFmpeg's copy of each 280 KB picture packet is checked byte range
  // by byte range), so the sound stops whatever the pictures do; the run
  // still checks the rest here, the other builds the silence too.
  const size_t gaps = puller.GapsAfter(firstPicture);
  RecordProperty("pulls_without_sound_after_the_first_picture", static_cast<int>(gaps));
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LE(gaps, 5u) << "the sound stopped while the pictures were decoded ("
                      << puller.Gaps() << " pulls in all)";
#endif
  bool skipping = false;
  for (const std::string& line : in.listener.LogLines()) {
    skipping |= line.find("decoding fewer pictures") != std::string::npos;
  }
  EXPECT_TRUE(skipping) << "no log line said the video fell behind";
  in.file->Close();
}

}  // namespace
}  // namespace zorvex
