#include "host/create_instance.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "demux/decoder_threads.h"
#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

constexpr uint32_t kThroughListener =
    offsetof(CreateInstanceParams, listener) + sizeof(IMediaFileListener*);

TEST(CreateInstance, RecordIsReadAsFarAsItsSizeCoversWholeFields) {
  test::RecordingListener listener;
  const char16_t* path = u"/tmp/x.mp4";
  struct Case {
    uint32_t size;
    bool path, listener;
    uint32_t threads;
  } cases[] = {
      {0, false, false, 0},
      {static_cast<uint32_t>(offsetof(CreateInstanceParams, listener)), true, false, 0},
      {kThroughListener, true, true, 0},  // a host built before the thread field
      {kThroughListener + 2, true, true, 0},
      {sizeof(CreateInstanceParams), true, true, 5},
      {sizeof(CreateInstanceParams) + 64, true, true, 5},
  };
  for (const Case& c : cases) {
    CreateInstanceParams in{c.size, path, &listener, 5};
    const CreateInstanceParams out = ReadCreateInstanceParams(&in);
    EXPECT_EQ(out.path != nullptr, c.path) << c.size;
    EXPECT_EQ(out.listener != nullptr, c.listener) << c.size;
    EXPECT_EQ(out.decoderThreads, c.threads) << c.size;
  }
  EXPECT_EQ(ReadCreateInstanceParams(nullptr).path, nullptr);
}

// The count the Demuxer's video decoder runs on after Open, for a record.
int ThreadsAfterOpen(uint32_t size, uint32_t decoderThreads) {
  const std::string clip =
      test::MakeClip("create_threads.mkv",
                     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.5 -c:v libx264 "
                     "-pix_fmt yuv420p");
  test::RecordingListener listener;
  const std::u16string path = test::ToU16(clip);
  CreateInstanceParams params{size, path.c_str(), &listener, decoderThreads};
  CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
  if (instance == nullptr) return -1;
  int threads = -1;
  if (instance->Open() == 1) threads = instance->Workers().demuxer->VideoDecoderThreads();
  instance->Destroy();
  return threads;
}

TEST(CreateInstance, HostChoosesTheDecoderThreadCount) {
  EXPECT_EQ(ThreadsAfterOpen(sizeof(CreateInstanceParams), 3), 3) << "the host's own count";
  EXPECT_EQ(ThreadsAfterOpen(sizeof(CreateInstanceParams), 0), 1) << "automatic: a small clip";
  EXPECT_EQ(ThreadsAfterOpen(kThroughListener, 3), 1)
      << "a record that ends before the field is automatic";
  EXPECT_EQ(ThreadsAfterOpen(sizeof(CreateInstanceParams), 0xFFFFFFFFu), kMaxDecoderThreads)
      << "a huge count is cut, not turned negative";
}

}  // namespace
}  // namespace zorvex
