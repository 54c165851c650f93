// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/format_srt_stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/worker_interfaces.h"
#include "runtime/instance_registry.h"
#include "tests/subtitles/files/reader_test_util.h"

namespace zorvex {
namespace {

using namespace std::string_literals;
using test::ExpectedCue;

std::vector<SubtitleCue> ReadSrt(const std::string& name, std::string_view bytes) {
  auto reader = test::OpenReader<FormatSrtStream>("srt_" + name, bytes);
  return test::ReadAll(*reader);
}

TEST(FormatSrtStream, Blocks) {
  struct Row {
    const char* name;
    std::string file;
    std::vector<ExpectedCue> cues;
  } rows[] = {
      {"basic", "1\n00:00:01,000 --> 00:00:04,000\nHello\n\n", {{1000, 4000, "Hello"}}},
      {"two_lines",
       "1\n00:00:01,000 --> 00:00:04,000\nLine one\nLine two\n\n",
       {{1000, 4000, "Line one\nLine two"}}},
      {"hours", "1\n01:02:03,004 --> 01:02:05,006\nx\n\n", {{3723004, 3725006, "x"}}},
      {"dot_separator", "1\n00:00:01.000 --> 00:00:04.000\nx\n\n", {{1000, 4000, "x"}}},
      // The fraction is milliseconds as written.
      {"short_fraction", "1\n00:00:01,5 --> 00:00:02,050\nx\n\n", {{1005, 2050, "x"}}},
      // Blanks around the arrow are optional; text after the times is ignored.
      {"no_blanks", "1\n00:00:01,000-->00:00:04,000 X1:2 Y3\nx\n\n", {{1000, 4000, "x"}}},
      {"crlf", "1\r\n00:00:01,000 --> 00:00:04,000\r\nHello\r\n\r\n", {{1000, 4000, "Hello"}}},
      {"tags",
       "1\n00:00:01,000 --> 00:00:04,000\n<i>Hello</i>\n<font color=red>Red</font>\n\n",
       {{1000, 4000, "Hello\nRed"}}},
      // <br> breaks the line. (It used to be dropped like "<b>", leaving '>'.)
      {"br", "1\n00:00:01,000 --> 00:00:04,000\na<br>b<BR/>c\n\n", {{1000, 4000, "a\nb\nc"}}},
      // A tag is dropped whole. (Ten bytes "<font>Hell" used to go, and the
      // rest up to '>', so the line was empty and ended the block.)
      {"font_no_attr",
       "1\n00:00:01,000 --> 00:00:04,000\nfirst\n<font>Hello</font>\nkept\n\n",
       {{1000, 4000, "first\nHello\nkept"}}},
      // Other angle brackets are text.
      {"angle_text", "1\n00:00:01,000 --> 00:00:04,000\na < b, <bold> <i\n\n",
       {{1000, 4000, "a < b, <bold> <i"}}},
      {"only_tags", "1\n00:00:01,000 --> 00:00:04,000\n<i></i>\nlost\n\n", {{1000, 4000, ""}}},
      // Tags in any case. (Upper-case tags used to stay on screen.)
      {"upper_tags",
       "1\n00:00:01,000 --> 00:00:04,000\n<B>x</B> <I>y</I> <U>z</U> <FONT COLOR=red>w</FONT>\n\n",
       {{1000, 4000, "x y z w"}}},
      {"no_text", "1\n00:00:01,000 --> 00:00:04,000\n\n", {{1000, 4000, ""}}},
      // " 1" is not an index, but the time line after it starts the block.
      // (The block used to be skipped.)
      {"index_with_blank", " 1\n00:00:01,000 --> 00:00:04,000\nx\n\n", {{1000, 4000, "x"}}},
      // The index may be wrapped in tags.
      {"tagged_index", "<b>7</b>\n00:00:01,000 --> 00:00:04,000\nx\n\n", {{1000, 4000, "x"}}},
      // The end of the file closes the last cue as a blank line does.
      {"no_final_line_break", "1\n00:00:01,000 --> 00:00:04,000\nHello", {{1000, 4000, "Hello"}}},
      {"no_final_line_break_two_lines",
       "1\n00:00:01,000 --> 00:00:04,000\nHello\r\nthere",
       {{1000, 4000, "Hello\nthere"}}},
      // A missing blank line: the time line starts a new cue and the index
      // line before it is not text.
      {"missing_blank_line",
       "1\n00:00:01,000 --> 00:00:02,000\na\n2\n00:00:03,000 --> 00:00:04,000\nb\n3\n"
       "00:00:05,000 --> 00:00:06,000\nc\n\n",
       {{1000, 2000, "a"}, {3000, 4000, "b"}, {5000, 6000, "c"}}},
      // Digits that no time line follows are text.
      {"digit_text_line",
       "1\n00:00:01,000 --> 00:00:02,000\nThe year\n1984\n\n",
       {{1000, 2000, "The year\n1984"}}},
      {"missing_blank_line_no_index",
       "1\n00:00:01,000 --> 00:00:02,000\na\n00:00:03,000 --> 00:00:04,000\nb\n",
       {{1000, 2000, "a"}, {3000, 4000, "b"}}},
      // Trailing blanks after the index are trimmed.
      {"index_trailing_blanks", "1 \n00:00:01,000 --> 00:00:04,000\nx\n\n", {{1000, 4000, "x"}}},
      {"index_trailing_tab",
       "1\t\r\n00:00:01,000 --> 00:00:04,000\r\nx\r\n\r\n",
       {{1000, 4000, "x"}}},
      // Override blocks of the ASS kind are stripped; braces without a
      // backslash are text.
      {"override_blocks",
       "1\n00:00:01,000 --> 00:00:04,000\n{\\an8}Top{\\i1} line{\\i0}\n{laughs}\n\n",
       {{1000, 4000, "Top line\n{laughs}"}}},
      // A line that is only an override block adds nothing but does not end
      // the cue.
      {"override_only_line",
       "1\n00:00:01,000 --> 00:00:04,000\n{\\an8}\nx\n\n",
       {{1000, 4000, "x"}}},
      {"unclosed_override",
       "1\n00:00:01,000 --> 00:00:04,000\na{\\b1\n\n",
       {{1000, 4000, "a{\\b1"}}},
      {"blank_lines_between",
       "\n\n1\n00:00:01,000 --> 00:00:02,000\na\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n\n",
       {{1000, 2000, "a"}, {3000, 4000, "b"}}},
      {"end_before_start", "1\n00:00:05,000 --> 00:00:02,000\nx\n\n", {{5000, 2000, "x"}}},
      // One-digit hours and short fields. (Both used to be dropped by a
      // length and byte-position test.)
      {"one_digit_hours",
       "1\n0:00:01,000 --> 0:00:04,000\nx\n\n2\n00:00:05,000 --> 00:00:06,000\ny\n\n",
       {{1000, 4000, "x"}, {5000, 6000, "y"}}},
      {"too_short", "1\n00:00:01,0 --> 00:00:04,0\nx\n\n", {{1000, 4000, "x"}}},
      {"short_fields", "1\n0:01:02,5 --> 0:1:3,5\nx\n\n", {{62005, 63005, "x"}}},
      // A bad time line drops its block; the reader picks up at the next one.
      {"bad_then_good",
       "1\n00:00:xx,000 --> 00:00:04,000\nx\n\n2\n00:00:05,000 --> 00:00:06,000\ny\n\n",
       {{5000, 6000, "y"}}},
      // Four separators overflow the three-character field: the line is refused.
      {"four_separators", "1\n00:00:01,,,,000 --> 00:00:04,000\nx\n\n", {}},
      {"three_separators", "1\n00:00:01,.:000 --> 00:00:04,000\nx\n\n", {{1000, 4000, "x"}}},
      // Twenty-digit fields saturate instead of overflowing.
      {"twenty_digits",
       "1\n00:00:99999999999999999999,000 --> 00:00:01,99999999999999999999\nx\n\n",
       {{INT32_MAX, INT32_MAX, "x"}}},
      // A negative start is 0. (It used to be kept, -1000.)
      {"negative", "1\n00:00:-1,000 --> 00:00:01,-5\nx\n\n", {{0, 995, "x"}}},
      {"negative_hours", "1\n-1:00:00,000 --> 00:00:02,000\nx\n\n", {{0, 2000, "x"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ExpectCues(ReadSrt(row.name, row.file), row.cues);
  }
}

// Files as editors, rips and hand edits leave them; each used to lose text.
TEST(FormatSrtStream, AsPeopleWriteThem) {
  struct Row {
    const char* name;
    std::string file;
    std::vector<ExpectedCue> cues;
  } rows[] = {
      // Old Mac files end lines with CR alone: the file was one line, no cue.
      {"cr_only",
       "1\r00:00:01,000 --> 00:00:02,000\rHello\rthere\r\r2\r00:00:03,000 --> 00:00:04,000\rBye\r",
       {{1000, 2000, "Hello\nthere"}, {3000, 4000, "Bye"}}},
      // Blocks without index lines.
      {"no_index_lines",
       "00:00:01,000 --> 00:00:02,000\na\n\n00:00:03,000 --> 00:00:04,000\nb\n\n",
       {{1000, 2000, "a"}, {3000, 4000, "b"}}},
      {"second_index_missing",
       "1\n00:00:01,000 --> 00:00:02,000\na\n\n00:00:03,000 --> 00:00:04,000\nb\n",
       {{1000, 2000, "a"}, {3000, 4000, "b"}}},
      // A blank line inside the text does not drop the rest of the cue.
      {"blank_inside_text",
       "1\n00:00:01,000 --> 00:00:02,000\nfirst\n\nsecond\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n",
       {{1000, 2000, "first\nsecond"}, {3000, 4000, "b"}}},
      {"spaces_line_inside_text",
       "1\n00:00:01,000 --> 00:00:02,000\nfirst\n   \t\nsecond\n\n",
       {{1000, 2000, "first\nsecond"}}},
      {"blank_lines_inside_text_crlf",
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nfirst\r\n\r\n \r\nsecond\r\n\r\n",
       {{1000, 2000, "first\nsecond"}}},
      // A line of spaces between blocks ends the cue like an empty line.
      {"spaces_line_between_blocks",
       "1\n00:00:01,000 --> 00:00:02,000\na\n  \n2\n00:00:03,000 --> 00:00:04,000\nb\n\n",
       {{1000, 2000, "a"}, {3000, 4000, "b"}}},
      // A blank line and digits that no time line follows: text of the cue.
      {"blank_then_digits",
       "1\n00:00:01,000 --> 00:00:02,000\nThe year\n\n1984\n\n",
       {{1000, 2000, "The year\n1984"}}},
      // Several blank lines inside one cue, and digits among them.
      {"blanks_inside_text_repeated",
       "1\n00:00:01,000 --> 00:00:02,000\na\n\nb\n\n7\n\nc\n\n2\n00:00:03,000 --> 00:00:04,000\nd\n",
       {{1000, 2000, "a\nb\n7\nc"}, {3000, 4000, "d"}}},
      // Blank lines at the end of the file end the cue.
      {"blank_lines_at_end", "1\n00:00:01,000 --> 00:00:02,000\na\n\n\n  \n", {{1000, 2000, "a"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ExpectCues(ReadSrt(row.name, row.file), row.cues);
  }
}

TEST(FormatSrtStream, EveryEncodingOfOneFile) {
  const std::string file =
      "1\r\n00:00:01,000 --> 00:00:04,000\r\n中文 Hello\r\n\r\n"
      "2\r\n00:00:05,000 --> 00:00:06,500\r\n<i>第二</i>\r\nline\r\n\r\n";
  const std::vector<ExpectedCue> cues = {{1000, 4000, "中文 Hello"}, {5000, 6500, "第二\nline"}};
  struct Row {
    const char* name;
    test::FileBytes kind;
    TextEncoding encoding;
    std::vector<ExpectedCue> cues;
  } rows[] = {
      {"utf16le_bom", test::FileBytes::Utf16LeBom, TextEncoding::Utf16Bom, cues},
      {"utf16le", test::FileBytes::Utf16LeNoBom, TextEncoding::Utf16NoBom, cues},
      // The big-endian mark selects big-endian units.
      {"utf16be_bom", test::FileBytes::Utf16BeBom, TextEncoding::Utf16Bom, cues},
      {"utf8_bom", test::FileBytes::Utf8Bom, TextEncoding::Utf8Bom, cues},
      {"utf8", test::FileBytes::Utf8NoBom, TextEncoding::Utf8NoBom, cues},
      {"gbk", test::FileBytes::Gbk, TextEncoding::Ansi, cues},
  };
  struct LfRow {
    const char* name;
    test::FileBytes kind;
  } lfRows[] = {
      // Bare LF line ends in the UTF-16 encodings end lines too.
      {"utf16le_bom_lf", test::FileBytes::Utf16LeBom},
      {"utf16be_bom_lf", test::FileBytes::Utf16BeBom},
      {"utf8_lf", test::FileBytes::Utf8NoBom},
  };
  std::string lfFile = file;
  for (size_t at; (at = lfFile.find("\r\n")) != std::string::npos;) lfFile.erase(at, 1);
  for (const LfRow& row : lfRows) {
    SCOPED_TRACE(row.name);
    auto reader = test::OpenReader<FormatSrtStream>("srt_enc_"s + row.name,
                                                    test::EncodeFile(lfFile, row.kind));
    test::ExpectCues(test::ReadAll(*reader), cues);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader =
        test::OpenReader<FormatSrtStream>("srt_enc_"s + row.name, test::EncodeFile(file, row.kind));
    EXPECT_EQ(reader->GetEncoding(), row.encoding);
    test::ExpectCues(test::ReadAll(*reader), row.cues);
  }
}

std::string ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(ZORVEX_TEST_DATA_DIR) + "/subtitles/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(FormatSrtStream, ChineseFileGivesTheSameCharactersInEveryEncoding) {
  const std::vector<std::u16string> expected = {u"你好，世界", u"字幕测试\n第二行"};
  for (const char* name : {"chinese_gbk.srt", "chinese_utf8.srt", "chinese_utf16le.srt"}) {
    SCOPED_TRACE(name);
    FormatSrtStream reader(test::ToU16(std::string(ZORVEX_TEST_DATA_DIR) + "/subtitles/" + name));
    reader.DetectEncoding();
    ASSERT_TRUE(reader.Open());
    std::vector<SubtitleCue> cues = test::ReadAll(reader);
    ASSERT_EQ(cues.size(), expected.size());
    for (size_t i = 0; i < cues.size(); ++i) EXPECT_EQ(test::DrawnText(cues[i]), expected[i]);
    EXPECT_EQ(cues[1].startMs, 4000);
    EXPECT_EQ(cues[1].endMs, 6000);
  }
  EXPECT_NE(ReadDataFile("chinese_gbk.srt"), ReadDataFile("chinese_utf8.srt"));
}

std::string ManyCues(int count, int stepMs) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * 48);
  char buf[96];
  for (int i = 0; i < count; ++i) {
    int s = i * stepMs, e = s + stepMs / 2;
    snprintf(buf, sizeof buf, "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\ncue %d\n\n", i + 1,
             s / 3600000, s / 60000 % 60, s / 1000 % 60, s % 1000, e / 3600000, e / 60000 % 60,
             e / 1000 % 60, e % 1000, i);
    out += buf;
  }
  return out;
}

TEST(FormatSrtStream, TwoHundredThousandCues) {
  auto reader = test::OpenReader<FormatSrtStream>("srt_many", ManyCues(200000, 700));
  std::vector<SubtitleCue> cues = test::ReadAll(*reader);
  ASSERT_EQ(cues.size(), 200000u);
  EXPECT_EQ(cues.back().startMs, 199999 * 700);
  EXPECT_EQ(cues.back().text, "cue 199999");
}

// Records the level-1 log lines sent while it is registered.
class LogRecorder : public DemuxerInterface {
 public:
  LogRecorder() { RegisterInstance(this); }
  ~LogRecorder() override { UnregisterInstance(this); }
  int OnVideoFrame(const uint8_t*, int, int, int, int, double) override { return 0; }
  int OnAudioFrame(const uint8_t*, int, int, int, double) override { return 0; }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return true; }
  void OnDemuxerEvent(int code, intptr_t value, int64_t) override {
    if (code == 3) lines.emplace_back(reinterpret_cast<const char16_t*>(value));
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }
  std::vector<std::u16string> lines;
};

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

SubtitleCue NextOf(SubtitleStream& reader) {
  for (int i = 0; i < 1000; ++i) {
    SubtitleCue cue;
    bool atEnd = false;
    if (reader.NextCue(cue, atEnd)) return cue;
    if (atEnd) break;
  }
  ADD_FAILURE() << "no cue after the seek";
  return {};
}

TEST(FormatSrtStream, SeekLandsWithinTenSecondsBeforeTheTarget) {
  for (test::FileBytes kind : {test::FileBytes::Utf8NoBom, test::FileBytes::Utf16LeBom}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // A leading non-ASCII line makes the plain file UTF-8; the UTF-16 copy
    // needs CR LF line ends.
    std::string file = "\xC3\xA9\n" + ManyCues(3000, 1000);
    std::string bytes =
        kind == test::FileBytes::Utf16LeBom ? test::EncodeFile(WithCrLf(file), kind) : file;
    auto reader = test::OpenReader<FormatSrtStream>("srt_seek", bytes);
    for (int32_t target : {1234567, 2999000, 5000, 1800500}) {
      SCOPED_TRACE(target);
      reader->Seek(target);
      SubtitleCue cue = NextOf(*reader);
      EXPECT_LE(cue.startMs, target);
      EXPECT_GT(cue.startMs, target - 10000);
    }
    reader->Seek(0);
    SubtitleCue first = NextOf(*reader);
    EXPECT_EQ(first.startMs, 0);
    EXPECT_EQ(first.text, "cue 0");
  }
}

TEST(FormatSrtStream, SeekWithNoReadableCueLogsAndEnds) {
  auto reader = test::OpenReader<FormatSrtStream>("srt_seek_empty", "just text\nno cues\n");
  LogRecorder log;
  reader->Seek(60000);
  EXPECT_EQ(log.lines,
            (std::vector<std::u16string>{u"get next  shibai  EFOF", u"get next  shibai"}));
  EXPECT_TRUE(test::ReadAll(*reader).empty());
}

}  // namespace
}  // namespace zorvex
