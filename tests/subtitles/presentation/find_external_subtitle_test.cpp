#include "subtitles/presentation/find_external_subtitle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/text_codec.h"
#include "subtitles/files/format_srt_stream.h"
#include "tests/subtitles/files/reader_test_util.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

const std::string kCue = "1\n00:00:01,000 --> 00:00:02,000\nfound\n\n";

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Only regular files are taken: a FIFO would block the reader's open, a
// link to a device never ends. The search goes on past them.
TEST(FindSubtitleFileFor, TakesOnlyRegularFiles) {
  const std::string dir = test::FreshDir("discovery_regular");
  Write(dir + "/movie.mp4", "");
  ASSERT_EQ(mkfifo((dir + "/movie.a.srt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir + "/movie.b.srt");
  std::filesystem::create_symlink("/dev/urandom", dir + "/movie.c.srt");
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/movie.d.srt");
  const std::u16string media = test::ToU16(dir + "/movie.mp4");
  EXPECT_EQ(FindSubtitleFileFor(media), u"");
  Write(dir + "/movie.e.srt", kCue);
  std::filesystem::create_symlink(dir + "/movie.e.srt", dir + "/movie.da.srt");
  // A link to a regular file is a regular file.
  EXPECT_EQ(test::ToUtf8(FindSubtitleFileFor(media)), dir + "/movie.da.srt");
}

// A name that is not valid UTF-8 is opened by its own bytes.
TEST(FindSubtitleFileFor, NameThatIsNotUtf8IsOpenedByItsBytes) {
  const std::string dir = test::FreshDir("discovery_bytes");
  Write(dir + "/movie.mp4", "");
  const std::string name = "movie.caf\xE9.srt";  // Latin-1 e-acute
  Write(dir + "/" + name, kCue);
  const std::u16string found = FindSubtitleFileFor(test::ToU16(dir + "/movie.mp4"));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(PathFromUtf16(found), dir + "/" + name);
  FormatSrtStream reader(found);
  reader.DetectEncoding();
  ASSERT_TRUE(reader.Open());
  test::ExpectCues(test::ReadAll(reader), {{1000, 2000, "found"}});
}

TEST(PathToUtf16, RoundTripsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(char(b));
  const std::string names[] = {all, "plain", "\xE4\xB8\xAD\xE6\x96\x87", "cut\xE4\xB8", "\xFF\xFE"};
  for (const std::string& name : names) {
    EXPECT_EQ(PathFromUtf16(PathToUtf16(name)), name);
  }
  EXPECT_EQ(PathToUtf16("\xE4\xB8\xAD"), u"\u4E2D");
}

}  // namespace
}  // namespace zorvex
