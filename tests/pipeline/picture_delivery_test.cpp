// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include "host/ffmpeg_media_file.h"
#include "runtime/memory.h"
#include "tests/support/host_harness.h"

namespace zorvex {
namespace {

TEST(PictureDelivery, RepeatNeverReadsPastTheClocksBuffer) {
  test::RecordingListener listener;
  std::u16string path = u"/nonexistent/clip.mp4";
  CFFmpegMediaFile* instance = CFFmpegMediaFile::Create(path.c_str(), &listener, true);
  // The first tick of a video file without pictures shows the black stand-in,
  // growing the buffer it is given to 640 x 480.
  uint32_t size = 16;
  uint8_t* buffer = AllocateZeroed(size);
  int width = 0, height = 0;
  EXPECT_EQ(instance->OnVideoTick(&buffer, &size, &width, &height), 640 * 480 * 3 / 2);
  ASSERT_GE(size, 640u * 480u * 3 / 2);
  // A later tick gets a smaller buffer, as after the clock is remade by a
  // reopen: the stand-in is not repeated out of it.
  FreeZeroed(buffer);
  size = 320 * 240 * 3 / 2;
  buffer = AllocateZeroed(size);
  EXPECT_EQ(instance->OnVideoTick(&buffer, &size, &width, &height), 0);
  for (const auto& e : listener.Events()) {
    if (e.event == kEventPicture) {
      EXPECT_EQ(e.size, 640 * 480 * 3 / 2);
    }
  }
  EXPECT_EQ(listener.Count(kEventPicture), 1u);
  FreeZeroed(buffer);
  instance->Destroy();
}

}  // namespace
}  // namespace zorvex
