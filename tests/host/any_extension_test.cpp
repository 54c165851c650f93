// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateInstanceParams::anyExtension: files FFmpeg reads but the accepted
// list does not name are played when the host asks; FFmpeg's probe decides.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;
using test::RecordingListener;

// One media file with its own listener. The destructor body runs before the members go, so the
// file is destroyed while the listener and path it was created with still exist.
struct AnyInstance {
  RecordingListener listener;
  std::u16string path;
  IMediaFile* file = nullptr;
  AnyInstance(const std::string& utf8, int32_t anyExtension) : path(test::ToU16(utf8)) {
    file = test::CreateWith(path, &listener,
                            [&](CreateInstanceParams& p) { p.anyExtension = anyExtension; });
  }
  ~AnyInstance() { test::Library().destroy(file); }
  int Cause() {
    ErrorInfo e{};
    // The size is filled in before the call, and the rest stays zero, so the code read back is
    // never uninitialised.
    e.size = sizeof(e);
    file->Control(kControlGetLastError, reinterpret_cast<intptr_t>(&e), 0);
    return e.code;
  }
};

TEST(AnyExtension, FilesOffTheListPlayOnlyWhenAsked) {
  const std::string files[] = {
      MakeClip("any_ext_sound.m4a", "-f lavfi -i sine=d=0.5 -c:a aac"),
      MakeClip("any_ext_sound.opus", "-f lavfi -i sine=d=0.5 -c:a libopus"),
      MakeClip("any_ext_sound.mka", "-f lavfi -i sine=d=0.5 -c:a flac"),
      MakeClip("any_ext_video.mpg", "-f lavfi -i testsrc=s=160x120:r=25:d=0.5 -c:v mpeg1video"),
  };
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    {
      // The inner block destroys this instance before the second one is created on the same path.
      AnyInstance listed(path, 0);
      EXPECT_EQ(listed.file->Open(), 0);
      EXPECT_EQ(listed.Cause(), kErrorExtension);
      FileInfo info{};
      EXPECT_EQ(listed.file->QueryFileInfo(0, nullptr, &info), 0);
    }
    AnyInstance any(path, 1);
    FileInfo info{};
    // Asked before Open, so the file's details must be available without opening it.
    EXPECT_EQ(any.file->QueryFileInfo(0, nullptr, &info), 1);
    ASSERT_EQ(any.file->Open(), 1);
    EXPECT_EQ(any.Cause(), kErrorNone);
    any.file->Close();
  }
}

TEST(AnyExtension, WhatFfmpegCannotReadStillFails) {
  const std::string text = test::WriteFixtureFile("any_ext_notes.txt", "not media at all\n");
  AnyInstance any(text, 1);
  EXPECT_EQ(any.file->Open(), 0);
  // The cause is not kErrorExtension: with anyExtension set, the .txt name no longer decides and
  // the content is what fails. The listener must hear of it exactly once.
  EXPECT_EQ(any.Cause(), kErrorNotMedia);
  EXPECT_EQ(any.listener.Count(kEventOpenFailed), 1u);
}

}  // namespace
}  // namespace zorvex
