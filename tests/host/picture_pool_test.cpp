// SPDX-License-Identifier: LGPL-2.1-or-later
// What bounds the picture pool: the queue's flow control (a video-only file
// queues at most seven pictures), the picture the host was last given (kept
// for repeats) and the one the Demuxer is writing. The end of input, where
// a threaded decoder gives out everything it holds at once, adds nothing.
// A Close gives every picture back; the next Open plays from fresh buffers.
#include <gtest/gtest.h>

#include <vector>

#include "host/create_instance.h"
#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

std::string VideoOnlyClip() {
  return test::MakeClip("pool_video_only.mkv",
                        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264");
}

TEST(PicturePool, StaysWithinTheQueueBoundThroughTheEndOfInput) {
  const std::string clip = VideoOnlyClip();
  test::RecordingListener listener;
  const std::u16string path = test::ToU16(clip);
  // Eight frame threads hold seven pictures until the input ends.
  CreateInstanceParams params{sizeof params, path.c_str(), &listener, 8};
  CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->Open(), 1);
  // 2 s of pictures; the wait ends with them, the rest is room for a loaded
  // machine and a sanitizer.
  EXPECT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, 30000)) << "no end of stream";
  EXPECT_LE(instance->PooledBuffers(), 7u + 2u);
  instance->Destroy();
}

size_t PicturesSoFar(test::RecordingListener& listener) { return listener.Count(kEventPicture); }

// Closed while playing, while paused (the repeats show the kept picture) and
// at the end (the same, after 2050): nothing stays pooled, and the session
// after it shows the decoder's pictures byte for byte.
TEST(PicturePool, CloseGivesEveryPictureBackAndTheReopenPlaysTheSamePictures) {
  const std::string clip = VideoOnlyClip();
  const std::vector<uint32_t> reference = test::ReferencePictureCrcs(clip);
  ASSERT_EQ(reference.size(), 50u);
  enum class Until { kPlaying, kPaused, kEnded };
  const struct {
    const char* name;
    Until until;
  } cases[] = {{"playing", Until::kPlaying}, {"paused", Until::kPaused}, {"ended", Until::kEnded}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RecordingListener listener;
    const std::u16string path = test::ToU16(clip);
    CreateInstanceParams params{sizeof params, path.c_str(), &listener, 0};
    CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->Open(), 1);
    ASSERT_TRUE(test::WaitFor([&] { return PicturesSoFar(listener) >= 10; }, 10000))
        << "fewer than 10 pictures";
    if (c.until == Until::kPaused) {
      instance->Pause();
      const size_t before = PicturesSoFar(listener);
      ASSERT_TRUE(test::WaitFor([&] { return PicturesSoFar(listener) > before; }, 5000))
          << "no repeat while paused";
    } else if (c.until == Until::kEnded) {
      ASSERT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, 10000)) << "no end of stream";
      const size_t before = PicturesSoFar(listener);
      ASSERT_TRUE(test::WaitFor([&] { return PicturesSoFar(listener) > before; }, 5000))
          << "no repeat at the end";
    }
    EXPECT_GT(instance->PooledBuffers(), 0u) << "the session played from the pool";
    instance->Close();
    EXPECT_EQ(instance->PooledBuffers(), 0u) << "a closed instance keeps pictures";

    const size_t from = listener.Events().size();
    ASSERT_EQ(instance->Open(), 1);
    ASSERT_TRUE(listener.WaitUntil(
        [&](const std::vector<test::RecordedEvent>& events) {
          for (size_t i = from; i < events.size(); ++i) {
            if (events[i].event == kEventEndOfStream) return true;
          }
          return false;
        },
        10000))
        << "the reopened session did not reach its end";
    std::vector<uint32_t> got;
    const std::vector<test::RecordedEvent> events = listener.Events();
    for (size_t i = from; i < events.size() && events[i].event != kEventEndOfStream; ++i) {
      // The black 640 x 480 stand-in comes before the first picture.
      if (events[i].event == kEventPicture && events[i].width == 320) {
        got.push_back(events[i].crc);
      }
    }
    // In order, each one a reference picture; a late tick may drop some.
    size_t at = 0;
    for (uint32_t crc : got) {
      while (at < reference.size() && reference[at] != crc) ++at;
      ASSERT_LT(at, reference.size()) << "a picture that is not the decoder's";
      ++at;
    }
    EXPECT_GE(got.size(), reference.size() / 2);
    instance->Close();
    EXPECT_EQ(instance->PooledBuffers(), 0u) << "after the second session";
    instance->Destroy();
  }
}

}  // namespace
}  // namespace zorvex
