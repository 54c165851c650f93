// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/find_external_subtitle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/text_codec.h"
#include "subtitles/files/format_srt_stream.h"
#include "tests/subtitles/files/reader_test_util.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

// The finder tests compare only paths, so this text matters just where a reader parses it: one cue
// from 1000 to 2000 ms.
const std::string kCue = "1\n00:00:01,000 --> 00:00:02,000\nfound\n\n";

// The temporary stream closes at the end of the statement, so the file is complete before a search
// runs. Binary mode keeps the bytes as given, and a failed write is not reported.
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
  // Nothing creates the target, so this link dangles.
  std::filesystem::create_symlink(dir + "/nowhere", dir + "/movie.d.srt");
  const std::u16string media = test::ToU16(dir + "/movie.mp4");
  // With four matching names but no regular file behind them, the result is an empty string.
  EXPECT_EQ(FindSubtitleFileFor(media), u"");
  Write(dir + "/movie.e.srt", kCue);
  // Both the link and its target now qualify. The expected path is the link's own, not the one it
  // resolves to.
  std::filesystem::create_symlink(dir + "/movie.e.srt", dir + "/movie.da.srt");
  // A link to a regular file is a regular file.
  EXPECT_EQ(test::ToUtf8(FindSubtitleFileFor(media)), dir + "/movie.da.srt");
}

// Which file beside the media is shown, among several. Each row used to take
// the first name in name order, or nothing for a differently cased
// extension.
TEST(FindSubtitleFileFor, RanksTheCandidates) {
  struct Row {
    const char* name;
    const char* media;
    std::vector<std::string> files;
    const char* chosen;  // "" for none
  } rows[] = {
      {"exact_over_commentary", "Movie.mkv", {"Movie (Commentary).srt", "Movie.srt"}, "Movie.srt"},
      {"other_film_not_taken", "Movie.mkv", {"Movie 2.srt"}, ""},
      {"other_episode_not_taken", "Show - 01.mkv", {"Show - 012.srt", "Show - 013.ass"}, ""},
      {"signs_last", "Show - 01.mkv", {"Show - 01 [Signs].ass", "Show - 01.srt"}, "Show - 01.srt"},
      {"forced_last", "Film.mkv", {"Film.en.forced.srt", "Film.en.srt"}, "Film.en.srt"},
      {"language_over_other", "Film.mkv", {"Film.director.srt", "Film.eng.srt"}, "Film.eng.srt"},
      {"only_forced", "Film.mkv", {"Film.forced.srt"}, "Film.forced.srt"},
      {"extension_case", "Movie.mkv", {"Movie.Srt"}, "Movie.Srt"},
      {"extension_upper_ssa", "Movie.mkv", {"Movie.SSA"}, "Movie.SSA"},
      {"name_case", "movie.mkv", {"MOVIE.SMI"}, "MOVIE.SMI"},
      {"year_after_dot_kept", "Movie.mkv", {"Movie.2019.en.srt"}, "Movie.2019.en.srt"},
      {"other_extension", "Movie.mkv", {"Movie.txt", "Movie.sub"}, ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter gives each row its own directory, so one row's files cannot become candidates in
    // the next.
    const std::string dir = test::FreshDir("discovery_rank_" + std::to_string(n++));
    Write(dir + "/" + row.media, "");
    for (const std::string& f : row.files) Write(dir + "/" + f, kCue);
    const std::string found = test::ToUtf8(FindSubtitleFileFor(test::ToU16(dir + "/" + row.media)));
    // An empty chosen has the terminator as its first character, so the expected path is then
    // empty too, without the directory in front.
    EXPECT_EQ(found, *row.chosen ? dir + "/" + row.chosen : "");
  }
}

// A lower rank wins and -1 rules the name out. 0 is the media's own stem in any case, 1 adds just
// a language tag, 2 some other suffix, 3 a forced, signs or commentary mark. The mark outweighs a
// language: "Movie.en.forced" is 3, not 1.
TEST(RankSubtitleName, Ranks) {
  struct Row {
    const char16_t* stem;
    int rank;
  } rows[] = {
      {u"Movie", 0},          {u"movie", 0},           {u"Movie.en", 1},
      {u"Movie.eng", 1},      {u"Movie.pt-BR", 1},     {u"Movie_de", 1},
      {u"Movie.english", 2},  {u"Movie (2)", 2},       {u"Movie.en.sdh", 2},
      {u"Movie.en.forced", 3}, {u"Movie [Signs]", 3},  {u"Movie (Commentary)", 3},
      {u"Movie 2", -1},       {u"Movie-2", -1},        {u"Movie_02", -1},
      {u"Other", -1},         {u"Movi", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(test::ToUtf8(row.stem));
    EXPECT_EQ(RankSubtitleName(u"Movie", row.stem), row.rank);
  }
  // The stem begins with the whole media name, but the next character is a digit, which makes 01
  // into another number, 012.
  EXPECT_EQ(RankSubtitleName(u"Show - 01", u"Show - 012"), -1);
  EXPECT_EQ(RankSubtitleName(u"Show - 01", u"Show - 01.en"), 1);
}

// A name that is not valid UTF-8 is opened by its own bytes.
TEST(FindSubtitleFileFor, NameThatIsNotUtf8IsOpenedByItsBytes) {
  const std::string dir = test::FreshDir("discovery_bytes");
  Write(dir + "/movie.mp4", "");
  // In UTF-8 the byte E9 must be followed by two continuation bytes. Here a dot follows, so the
  // name is invalid.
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
  // Starts at 1 because a zero byte would end a path.
  for (int b = 1; b < 256; ++b) all.push_back(char(b));
  // "cut" ends two bytes into a three-byte sequence, and FF and FE occur nowhere in UTF-8.
  const std::string names[] = {all, "plain", "\xE4\xB8\xAD\xE6\x96\x87", "cut\xE4\xB8", "\xFF\xFE"};
  for (const std::string& name : names) {
    EXPECT_EQ(PathFromUtf16(PathToUtf16(name)), name);
  }
  // The round trip would pass with any reversible mapping. This pins valid UTF-8 to its real
  // character.
  EXPECT_EQ(PathToUtf16("\xE4\xB8\xAD"), u"\u4E2D");
}

}  // namespace
}  // namespace zorvex
