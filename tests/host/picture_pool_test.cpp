// What bounds the picture pool: the queue's flow control (a video-only file
// queues at most seven pictures), the picture the host was last given (kept
// for repeats) and the one the Demuxer is writing. The end of input, where
// a threaded decoder gives out everything it holds at once, adds nothing.
#include <gtest/gtest.h>

#include "host/create_instance.h"
#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

TEST(PicturePool, StaysWithinTheQueueBoundThroughTheEndOfInput) {
  const std::string clip = test::MakeClip(
      "pool_video_only.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264");
  test::RecordingListener listener;
  const std::u16string path = test::ToU16(clip);
  // Eight frame threads hold seven pictures until the input ends.
  CreateInstanceParams params{sizeof params, path.c_str(), &listener, 8};
  CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->Open(), 1);
  EXPECT_TRUE(listener.WaitForCount(kEventEndOfStream, 1, 10000)) << "no end of stream";
  EXPECT_LE(instance->PooledBuffers(), 7u + 2u);
  instance->Destroy();
}

}  // namespace
}  // namespace zorvex
