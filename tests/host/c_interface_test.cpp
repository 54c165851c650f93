// SPDX-License-Identifier: LGPL-2.1-or-later
// zorvex.h from C: a host compiled as C99 (tests/c_host) plays a clip to its
// end through the exported C functions, and the versions agree everywhere.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "zorvex/IMediaFile.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

struct CHostRun {
  int status = -1;
  std::string out;
};

CHostRun RunCHost(const std::string& command, const std::string& media) {
  CHostRun run;
  const std::string line =
      std::string("'") + ZORVEX_C_HOST_PATH + "' " + command + " '" + media + "' 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof(buf), pipe)) run.out.append(buf, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool Has(const CHostRun& run, const std::string& part) {
  return run.out.find(part) != std::string::npos;
}

TEST(CInterface, ACHostPlaysAClipToItsEnd) {
  const std::string clip = test::MakeClip(
      "c_host_clip.mp4",
      "-f lavfi -i testsrc=s=320x240:r=25:d=1 -f lavfi -i sine=f=440:r=48000:d=1 -c:v libx264 "
      "-pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  const CHostRun run = RunCHost("play", clip);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run, "info 320x240 video h264 audio aac audio_only 0")) << run.out;
  int pictures = -1, bad = -1, started = -1, ends = -1;
  const size_t at = run.out.find("pictures ");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "pictures %d bad %d started %d ends %d", &pictures,
                        &bad, &started, &ends),
            4)
      << run.out;
  // 25 pictures; one the pacing dropped may make one fewer. The stand-in
  // before the first and the last after the end repeat every 500 ms, so a
  // sanitizer on a loaded machine adds a few (28 seen); twice the file's
  // would not pass.
  EXPECT_GE(pictures, 24) << run.out;
  EXPECT_LE(pictures, 31) << run.out;
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(Has(run, "Hz 2 channels")) << run.out;
  EXPECT_TRUE(Has(run, "48000 Hz")) << run.out;
  EXPECT_TRUE(Has(run, "paused 1")) << run.out;
  EXPECT_TRUE(Has(run, "open after close 0")) << run.out;
}

TEST(CInterface, ACHostReadsTheCauseOfAFailure) {
  const CHostRun run = RunCHost("error", test::FreshDir("c_host_error") + "/none.mp4");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Has(run, "open 0 code 1 errno 2 message the file does not exist")) << run.out;
}

TEST(Version, TheLoadedLibraryTheHeadersAndTheBuildAgree) {
  auto version = reinterpret_cast<ZorvexVersionFn>(dlsym(test::Library().handle, "zorvex_version"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), ZORVEX_VERSION);
  const std::string fromMacros = std::to_string(ZORVEX_VERSION_MAJOR) + "." +
                                 std::to_string(ZORVEX_VERSION_MINOR) + "." +
                                 std::to_string(ZORVEX_VERSION_PATCH);
  EXPECT_EQ(fromMacros, ZORVEX_PROJECT_VERSION);
  EXPECT_EQ(ZORVEX_VERSION,
            ZORVEX_MAKE_VERSION(ZORVEX_VERSION_MAJOR, ZORVEX_VERSION_MINOR, ZORVEX_VERSION_PATCH));
  // The C host prints the library's version beside its header's.
  const CHostRun run = RunCHost("error", "/nonexistent/none.mp4");
  EXPECT_TRUE(Has(run, "library " + fromMacros + " header " + fromMacros)) << run.out;
}

}  // namespace
}  // namespace zorvex
