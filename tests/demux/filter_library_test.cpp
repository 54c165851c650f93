// SPDX-License-Identifier: LGPL-2.1-or-later
// libavfilter comes into a process with the first file that is tone-mapped,
// not with libzorvex.so: neither the library nor this test binary links it.
#include "demux/filter_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

constexpr int kDeadlineMs = 20000;

bool FilterLibraryInProcess() {
  void* handle = dlopen(kFilterLibraryFile, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);  // gives back only what NOLOAD took
  return handle != nullptr;
}

struct Step {
  std::string clip;
  int hdrPassthrough;
  bool loadedAfter;
};

// The child's side, in a fresh process: exits 0 when the library was in the
// process after each step exactly when expected; else 20 + the step (10 + the
// step when it could not be played, 9 when it was there from the start).
[[noreturn]] void PlayInTurn(const std::vector<Step>& steps) {
  if (FilterLibraryInProcess()) _exit(9);
  for (size_t i = 0; i < steps.size(); ++i) {
    test::RecordingListener listener;
    const std::u16string path = test::ToU16(steps[i].clip);
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &listener};
    params.hdrPassthrough = steps[i].hdrPassthrough;
    IMediaFile* file = test::Library().createEx(&params);
    if (file == nullptr || file->Open() != 1 ||
        !listener.WaitForCount(kEventPicture, 3, kDeadlineMs)) {
      _exit(10 + static_cast<int>(i));
    }
    file->Close();
    test::Library().destroy(file);
    if (FilterLibraryInProcess() != steps[i].loadedAfter) _exit(20 + static_cast<int>(i));
  }
  _exit(0);
}

TEST(FilterLibrary, LoadedOnlyOnceAFileIsToneMapped) {
  const std::string sdr = test::MakeClip(
      "rel_video_320x240_1s.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p -g 25");
  const std::string hdr = test::MakeClip(
      "hdr10_pq.mkv",
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v libx265 -pix_fmt yuv420p10le "
      "-x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc "
      "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc");
  const std::vector<Step> steps = {
      {sdr, 0, false},  // SDR needs no filters
      {hdr, 1, false},  // HDR kept for the host: none either
      {hdr, 0, true},   // tone-mapped
  };
  // A process of its own: another test here may have tone-mapped already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PlayInTurn(steps), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvex
