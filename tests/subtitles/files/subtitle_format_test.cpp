// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/subtitle_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/subtitles/files/reader_test_util.h"

namespace zorvex {
namespace {

using namespace std::string_literals;

// Checks the path from a file name to its subtitle cues. DetectFormat turns a path's extension
// into a SubtitleFormat, CreateReader turns that format into a SubtitleStream, and the shared test
// helpers drain the stream. The tests that read files write their bytes to a fixture first, so the
// extension in the fixture's name is what selects the reader. One group feeds damaged content
// through the srt, smi and ass readers, and another gives them paths where no file exists.
TEST(DetectFormat, ByLowerCasedExtension) {
  struct Row {
    const char16_t* path;
    SubtitleFormat format;
  } rows[] = {
      {u"/m/movie.srt", SubtitleFormat::SubRip}, {u"/m/movie.SRT", SubtitleFormat::SubRip},
      {u"/m/movie.Srt", SubtitleFormat::SubRip}, {u"/m/a.en.ass", SubtitleFormat::Ass},
      {u"/m/a.SSA", SubtitleFormat::Ass},        {u"/m/a.smi", SubtitleFormat::Sami},
      {u"/m/a.txt", SubtitleFormat::None},       {u"/m/a.", SubtitleFormat::None},
      {u"/m/srt", SubtitleFormat::None},         {u"", SubtitleFormat::None},
  };
  // A name without a dot gives None even when it spells an extension, as "/m/srt" does, and so
  // does a name that ends in its dot.
  for (const Row& row : rows) {
    SCOPED_TRACE(test::ToUtf8(row.path));
    EXPECT_EQ(DetectFormat(row.path), row.format);
  }
}

TEST(CreateReader, MakesAnOpenReaderForEachFormat) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  } rows[] = {
      {"a.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nsrt\r\n\r\n", "srt"},
      {"a.ssa",
       "[Events]\nFormat: Layer, Start, End, Text\nDialogue: 0,0:00:01.00,0:00:02.00,ass\n", "ass"},
      {"a.SMI", "<SYNC Start=1000>\nSMI\n<SYNC Start=2000>\n", "SMI"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The extension must survive in the fixture's path, since DetectFormat sees nothing else.
    // "a.SMI" also takes an upper-case extension through the whole chain.
    std::u16string path =
        test::ToU16(test::WriteFixtureFile("subtitles/factory/"s + row.name, row.bytes));
    // Open is not called here, so the cues read below can only come from a reader that
    // CreateReader has already opened.
    std::unique_ptr<SubtitleStream> reader = CreateReader(DetectFormat(path), path);
    ASSERT_NE(reader, nullptr);
    test::ExpectCues(test::ReadAll(*reader), {{1000, 2000, row.text}});
  }
  EXPECT_EQ(CreateReader(SubtitleFormat::None, u"/x.txt"), nullptr);
}

// Bad input never crashes, hangs or reads out of bounds (run under ASan too),
// and yields no cue.
TEST(SubtitleReaders, BadInputEndsCleanly) {
  // The fixed seed gives the same garbage on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::string garbage(256 * 1024, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  std::string zeros(64 * 1024, '\0');
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"empty", ""},
      {"huge_line", std::string(4 << 20, 'a')},
      {"huge_line_utf16", "\xFF\xFE" + std::string(2 << 20, 'a')},
      {"garbage", garbage},
      {"garbage_utf16", "\xFF\xFE" + garbage},
      {"garbage_utf8_mark", "\xEF\xBB\xBF" + garbage},
      {"zeros", zeros},
      {"utf16_odd_bytes",
       "\xFF\xFE"
       "1\0\r\0\n"s},
      {"lone_cr_utf16", "\xFF\xFE\r"s},
      {"only_line_breaks", std::string(100000, '\n')},
      {"only_crlf_utf16", test::Utf16Bytes(std::u16string(50000, u'\r'), false)},
      {"braces_and_tags", std::string(100000, '{') + std::string(100000, '}') + "<font" + "<"},
  };
  for (const char* ext : {"srt", "smi", "ass"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(ext) + " " + row.name);
      std::u16string path =
          test::ToU16(test::WriteFixtureFile("subtitles/bad/"s + row.name + "." + ext, row.bytes));
      std::unique_ptr<SubtitleStream> reader = CreateReader(DetectFormat(path), path);
      ASSERT_NE(reader, nullptr);
      EXPECT_TRUE(test::ReadAll(*reader).empty());
      // After this seek the cues are read but not compared: the read only has to come to an end.
      reader->Seek(123456);
      test::ReadAll(*reader);
      // Going back to the start must not turn up a cue that the first pass did not give.
      reader->Seek(0);
      EXPECT_TRUE(test::ReadAll(*reader).empty());
    }
  }
}

TEST(SubtitleReaders, MissingFileReportsTheEndAtOnce) {
  const std::string dir = test::FreshDir("subs_missing");
  for (const char* name : {"/gone.srt", "/gone.smi", "/gone.ass"}) {
    SCOPED_TRACE(name);
    std::u16string path = test::ToU16(dir + name);
    std::unique_ptr<SubtitleStream> reader = CreateReader(DetectFormat(path), path);
    // A missing file still gives a reader object. The failure shows in Open and in the end flag,
    // not as a null pointer.
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->Open());
    EXPECT_EQ(reader->GetEncoding(), TextEncoding::Ansi);
    SubtitleCue cue;
    bool atEnd = false;
    EXPECT_FALSE(reader->NextCue(cue, atEnd));
    // The flag tells a caller to stop. A false result without it would leave a loop that waits for
    // the end running.
    EXPECT_TRUE(atEnd);
    reader->Seek(5000);
    EXPECT_TRUE(test::ReadAll(*reader).empty());
  }
}

}  // namespace
}  // namespace zorvex
