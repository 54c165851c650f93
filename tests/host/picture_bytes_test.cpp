// SPDX-License-Identifier: LGPL-2.1-or-later
// The pictures a host receives are the decoder's pictures byte for byte,
// however the library moves them (straight into its queue's buffers, sliced
// conversion on the decoder's threads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

TEST(PictureBytes, HostReceivesTheDecodedPicturesUnchanged) {
  struct Case {
    const char* name;
    const char* args;
    int w, h;
  } cases[] = {
      // I420 from the decoder: copied once into the queue's buffer.
      {"bytes_420.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264", 320,
       240},
      // 4:2:2 and 10-bit: converted straight into the queue's buffer.
      {"bytes_422.mkv",
       "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v libx264 -pix_fmt yuv422p", 320,
       180},
      {"bytes_420p10.mkv",
       "-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p10le",
       640, 360},
      // JPEG's full range (yuvj420p), brought into limited range as before.
      {"bytes_mjpeg.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v mjpeg", 320,
       240},
  };
  for (const Case& c : cases) {
    const std::string clip = test::MakeClip(c.name, c.args);
    const std::vector<uint32_t> reference = test::ReferencePictureCrcs(clip);
    ASSERT_EQ(reference.size(), 25u) << c.name;
    test::Instance in(clip, true, 0, /*pictureDetails=*/true);
    ASSERT_EQ(in.file->Open(), 1) << c.name;
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000)) << c.name << ": no end";
    std::vector<uint32_t> got;
    for (const test::RecordedEvent& e : in.listener.Events()) {
      if (e.event == kEventEndOfStream) break;
      // The black 640 x 480 stand-in comes before the first picture.
      if (e.event != kEventPicture || (e.width == 640 && e.height == 480)) continue;
      ASSERT_EQ(e.width, c.w);
      ASSERT_EQ(e.height, c.h);
      got.push_back(e.crc);
    }
    // In order, each one a reference picture; a tick that comes late may drop
    // a picture whose turn has passed (many under a sanitizer), so some may
    // be missing, but only those.
    size_t at = 0;
    for (uint32_t crc : got) {
      while (at < reference.size() && reference[at] != crc) ++at;
      ASSERT_LT(at, reference.size()) << c.name << ": a picture that is not the decoder's";
      ++at;
    }
    const std::vector<test::RecordedEvent> events = in.listener.Events();
    EXPECT_EQ(test::DropsOnTime(events, 0.04), 0u) << c.name << ": " << got.size() << " of 25";
    const std::vector<int64_t> shown = test::ShownIndices(events);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 24) << c.name << ": the last picture";
  }
}

}  // namespace
}  // namespace zorvex
