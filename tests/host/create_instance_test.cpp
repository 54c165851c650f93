// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/create_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "demux/decoder_threads.h"
#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "runtime/cpu_features.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

// Checks how much of a host's CreateInstanceParams is honoured for the size it states, and which
// decoder thread count follows. The first two tests call ReadCreateInstanceParams on records that
// differ only in size; the others create an instance, open a generated clip and ask its demuxer
// for the count. Expected counts come from UsableCores, since they depend on the machine. Extra
// threads are drawn from one process-wide budget, so an instance has to be destroyed before its
// share is free for the next.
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
    // The record in memory is complete for each case, so a field read beyond the stated size would
    // show up as a non-null pointer or 5. With kThroughListener + 2 the size ends inside
    // decoderThreads, which must then read as 0, not as part of the 5.
    CreateInstanceParams in{c.size, path, &listener, 5};
    const CreateInstanceParams out = ReadCreateInstanceParams(&in);
    EXPECT_EQ(out.path != nullptr, c.path) << c.size;
    EXPECT_EQ(out.listener != nullptr, c.listener) << c.size;
    EXPECT_EQ(out.decoderThreads, c.threads) << c.size;
  }
  EXPECT_EQ(ReadCreateInstanceParams(nullptr).path, nullptr);
}

TEST(CreateInstance, AHostOfTheReleasedRecordGetsNoFreeRunning) {
  test::RecordingListener listener;
  CreateInstanceParams in{sizeof(CreateInstanceParams), u"/tmp/x.mp4", &listener};
  // Both fields are set, so a 0 read back can only come from the size cutting the field off.
  in.subtitleStyle = 1;
  in.freeRunning = 1;
  // 0.2.0's record ends with subtitleStyle.
  in.size = static_cast<uint32_t>(offsetof(CreateInstanceParams, freeRunning));
  EXPECT_EQ(ReadCreateInstanceParams(&in).subtitleStyle, 1);
  EXPECT_EQ(ReadCreateInstanceParams(&in).freeRunning, 0);
  in.size = sizeof(CreateInstanceParams);
  EXPECT_EQ(ReadCreateInstanceParams(&in).freeRunning, 1);
}

// The count the Demuxer's video decoder runs on after Open, for a record.
int ThreadsAfterOpen(uint32_t size, uint32_t decoderThreads) {
  const std::string clip =
      test::MakeClip("create_threads.mkv",
                     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.5 -c:v libx264 "
                     "-pix_fmt yuv420p");
  // The record holds bare pointers to the listener and the path, so both are declared first and
  // outlive the instance.
  test::RecordingListener listener;
  const std::u16string path = test::ToU16(clip);
  CreateInstanceParams params{size, path.c_str(), &listener, decoderThreads};
  CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
  // -1 stands for a failed create or Open; it matches no expected count, so the caller's check
  // fails.
  if (instance == nullptr) return -1;
  int threads = -1;
  if (instance->Open() == 1) threads = instance->Workers().demuxer->VideoDecoderThreads();
  instance->Destroy();
  return threads;
}

TEST(CreateInstance, HostChoosesTheDecoderThreadCount) {
  const int cores = UsableCores();
  // On a single core the expected count is 1, on four cores 2.
  EXPECT_EQ(ThreadsAfterOpen(sizeof(CreateInstanceParams), 2), std::min(2, cores))
      << "the host's own count";
  EXPECT_EQ(ThreadsAfterOpen(sizeof(CreateInstanceParams), 0), 1) << "automatic: a small clip";
  EXPECT_EQ(ThreadsAfterOpen(kThroughListener, 3), 1)
      << "a record that ends before the field is automatic";
  EXPECT_EQ(ThreadsAfterOpen(sizeof(CreateInstanceParams), 0xFFFFFFFFu),
            std::min(kMaxDecoderThreads, cores))
      << "a huge count is cut to the cores, not turned negative";
}

// Sixteen instances that each ask for 1000 threads share the process's
// budget: together they run no more extra threads than the cores less one.
TEST(CreateInstance, HostThreadCountsStayWithinTheProcessBudget) {
  const std::string clip =
      test::MakeClip("create_threads.mkv",
                     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.5 -c:v libx264 "
                     "-pix_fmt yuv420p");
  const std::u16string path = test::ToU16(clip);
  const int cores = UsableCores();
  // Each listener is allocated separately so that its address stays put while the vector grows.
  std::vector<std::unique_ptr<test::RecordingListener>> listeners;
  std::vector<CFFmpegMediaFile*> instances;
  int extra = 0;
  for (int i = 0; i < 16; ++i) {
    listeners.push_back(std::make_unique<test::RecordingListener>());
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), listeners.back().get(),
                                1000};
    CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
    ASSERT_NE(instance, nullptr);
    // Instances stay open until the loop is over, so that all their shares are held at once.
    instances.push_back(instance);
    ASSERT_EQ(instance->Open(), 1) << i;
    const int threads = instance->Workers().demuxer->VideoDecoderThreads();
    EXPECT_GE(threads, 1) << i;
    EXPECT_LE(threads, cores) << i;
    // One thread per decoder is not counted as extra. On 8 cores, a first instance running 8
    // threads adds 7, and the other fifteen must then run 1 each.
    extra += threads - 1;
  }
  EXPECT_LE(extra, std::max(cores - 1, 0)) << "extra decoder threads of 16 instances";
  EXPECT_LE(DecoderThreadBudget::Process().ExtraInUse(), std::max(cores - 1, 0));
  for (CFFmpegMediaFile* instance : instances) instance->Destroy();
  EXPECT_EQ(DecoderThreadBudget::Process().ExtraInUse(), 0) << "every thread given back";
}

}  // namespace
}  // namespace zorvex
