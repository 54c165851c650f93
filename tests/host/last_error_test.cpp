// SPDX-License-Identifier: LGPL-2.1-or-later
// Control(kControlGetLastError): each way a file can fail to open gives its
// own cause and errno, for Open and QueryFileInfo alike, under the size rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;
using test::Instance;
using test::MakeClip;

ErrorInfo LastErrorOf(IMediaFile* file) {
  ErrorInfo e{};
  e.size = sizeof(e);
  EXPECT_EQ(file->Control(kControlGetLastError, reinterpret_cast<intptr_t>(&e), 0), 1);
  return e;
}

std::string Clip() {
  return MakeClip("last_error_clip.mkv",
                  "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -f lavfi -i sine=d=0.4 "
                  "-c:v ffv1 -c:a pcm_s16le -shortest");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A 256 x 256 FFV1 clip whose Matroska header says 16384 x 16384: the ffmpeg
// tool makes no picture that large (both sizes are 2-byte numbers there).
std::string Declared16k() {
  std::string bytes =
      ReadAll(MakeClip("last_error_ffv1_256.mkv",
                       "-f lavfi -i color=c=gray:s=256x256:r=25:d=0.04 -frames:v 1 -c:v ffv1"));
  for (const char id : {'\xB0', '\xBA'}) {  // PixelWidth, PixelHeight
    const std::string from = std::string(1, id) + "\x82\x01\x00";
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
      bytes.replace(at, from.size(), std::string(1, id) + "\x82\x40\x00");
  }
  return test::WriteFixtureFile("last_error_ffv1_16384x16384.mkv", bytes);
}

struct Cause {
  const char* what;
  std::string path;
  int code;
  int systemError;
  size_t openFailedEvents;  // 2053 from Open
};

TEST(LastError, EachCauseOfAFailedOpenHasItsCodeAndErrno) {
  const std::string dir = test::FreshDir("last_error");
  fs::create_directory(dir + "/folder.mp4");
  const std::string text =
      test::WriteFixtureFile("last_error_text.mp4", "Shopping list\nbread\nmilk\ntea\n");
  const std::string empty = test::WriteFixtureFile("last_error_empty.mp4", "");
  const std::string subtitlesOnly =
      MakeClip("last_error_subtitles_only.mkv", "-i " + std::string(ZORVEX_TEST_DATA_DIR) +
                                                    "/subtitles/chinese_utf8.srt -c:s subrip");
  const Cause causes[] = {
      {"missing file", dir + "/none.mp4", kErrorNotFound, ENOENT, 1},
      {"a folder", dir + "/folder.mp4", kErrorNotRegularFile, EISDIR, 1},
      {"a file inside a file", text + "/clip.mp4", kErrorNotFound, ENOTDIR, 1},
      {"extension not accepted", dir + "/notes.txt", kErrorExtension, 0, 0},
      {"a text file", text, kErrorNotMedia, 0, 1},
      {"an empty file", empty, kErrorNotMedia, 0, 1},
      {"subtitles only", subtitlesOnly, kErrorNoDecodableStream, 0, 1},
      {"16384 x 16384 FFV1", Declared16k(), kErrorPictureSize, 0, 1},
  };
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.what);
    {
      Instance in(c.path);
      EXPECT_EQ(LastErrorOf(in.file).code, kErrorNone) << "before anything failed";
      EXPECT_EQ(in.file->Open(), 0);
      const ErrorInfo e = LastErrorOf(in.file);
      EXPECT_EQ(e.code, c.code) << e.message;
      EXPECT_EQ(e.systemError, c.systemError) << std::strerror(e.systemError);
      EXPECT_GT(std::strlen(e.message), 5u);
      EXPECT_LT(std::strlen(e.message), sizeof(e.message));
      EXPECT_EQ(in.listener.Count(kEventOpenFailed), c.openFailedEvents);
    }
    {
      Instance in(c.path);
      FileInfo info{};
      EXPECT_EQ(in.file->QueryFileInfo(0, nullptr, &info), 0);
      const ErrorInfo e = LastErrorOf(in.file);
      EXPECT_EQ(e.code, c.code) << "QueryFileInfo: " << e.message;
      EXPECT_EQ(e.systemError, c.systemError) << "QueryFileInfo";
    }
  }
}

// Root reads a mode-000 file: the check runs in a child that has given up
// root, through the C host (exec after fork, nothing else in the child).
TEST(LastError, AFileThisUserMayNotReadIsPermissionDenied) {
  const std::string dir = test::FreshDir("last_error_mode");
  const std::string path = dir + "/locked.mkv";
  fs::copy_file(Clip(), path);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  if (geteuid() != 0) {
    Instance in(path);
    EXPECT_EQ(in.file->Open(), 0);
    const ErrorInfo e = LastErrorOf(in.file);
    EXPECT_EQ(e.code, kErrorPermissionDenied) << e.message;
    EXPECT_EQ(e.systemError, EACCES);
    return;
  }
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    execl(ZORVEX_C_HOST_PATH, ZORVEX_C_HOST_PATH, "error", path.c_str(), nullptr);
    _exit(78);
  }
  close(out[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;)
    said.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop root to uid 65534 here";
  if (WEXITSTATUS(status) == 78 || said.find("library") == std::string::npos) {
    GTEST_SKIP() << "uid 65534 cannot run the C host from this build folder: " << said;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_NE(said.find("open 0 code " + std::to_string(kErrorPermissionDenied) + " errno " +
                      std::to_string(EACCES) + " "),
            std::string::npos)
      << said;
}

TEST(LastError, ASuccessfulOpenClearsTheCause) {
  const std::string dir = test::FreshDir("last_error_clear");
  const std::string path = dir + "/later.mkv";
  Instance in(path);
  EXPECT_EQ(in.file->Open(), 0);
  EXPECT_EQ(LastErrorOf(in.file).code, kErrorNotFound);
  fs::copy_file(Clip(), path);
  in.file->Close();
  ASSERT_EQ(in.file->Open(), 1);
  const ErrorInfo e = LastErrorOf(in.file);
  EXPECT_EQ(e.code, kErrorNone);
  EXPECT_EQ(e.systemError, 0);
  in.file->Close();
}

TEST(LastError, TheRecordIsWrittenNoFurtherThanTheHostsSize) {
  Instance in(test::FreshDir("last_error_size") + "/none.mp4");
  EXPECT_EQ(in.file->Open(), 0);
  // Too small to hold the code and errno: nothing at all.
  unsigned char tiny[sizeof(ErrorInfo)];
  std::memset(tiny, 0xAB, sizeof(tiny));
  ErrorInfo head{};
  head.size = 8;
  std::memcpy(tiny, &head, 8);
  EXPECT_EQ(in.file->Control(kControlGetLastError, reinterpret_cast<intptr_t>(tiny), 0), 1);
  for (size_t i = 8; i < sizeof(tiny); ++i) ASSERT_EQ(tiny[i], 0xAB) << "byte " << i;
  // 20 bytes: the code, the errno and a message cut to 7 bytes and its end.
  std::memset(tiny, 0xAB, sizeof(tiny));
  head.size = 20;
  std::memcpy(tiny, &head, 4);
  EXPECT_EQ(in.file->Control(kControlGetLastError, reinterpret_cast<intptr_t>(tiny), 0), 1);
  ErrorInfo seen;
  std::memcpy(&seen, tiny, sizeof(seen));
  EXPECT_EQ(seen.size, 20u);
  EXPECT_EQ(seen.code, kErrorNotFound);
  EXPECT_EQ(seen.systemError, ENOENT);
  EXPECT_EQ(std::strlen(seen.message), 7u);
  for (size_t i = 20; i < sizeof(tiny); ++i) ASSERT_EQ(tiny[i], 0xAB) << "byte " << i;
  EXPECT_EQ(in.file->Control(kControlGetLastError, 0, 0), 1);
}

}  // namespace
}  // namespace zorvex
