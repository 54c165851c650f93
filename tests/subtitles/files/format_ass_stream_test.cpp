// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/format_ass_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/subtitles/files/reader_test_util.h"

namespace zorvex {
namespace {

using namespace std::string_literals;
using test::ExpectedCue;

const std::string kHeader =
    "[Script Info]\nTitle: t\n\n[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

TEST(FormatAssStream, FormatLineColumns) {
  struct Row {
    const char* name;
    std::string file;
    uint32_t start, end, text;
  } rows[] = {
      {"usual", kHeader, 1, 2, 9},
      // The first column never counts: "Start" there is found only by the
      // fallback, which gives the last column.
      {"start_end_text", "[Events]\nFormat: Start, End, Text\n", 2, 1, 2},
      {"no_columns", "[Events]\nFormat:\n", 0, 0, 0},
      {"no_commas_named", "[Events]\nFormat: Start End Text\n", 0, 0, 0},
      // A Format: line before [Events] is not looked at.
      {"format_before_events", "Format: Layer, Start, End, Text\nDialogue: x\n", 0, 0, 0},
      // A partial Format: line is followed by a later, complete one.
      {"second_format_line", "[Events]\nFormat: Layer, Start\nFormat: Layer, Start, End, Text\n", 1,
       2, 3},
      {"case_sensitive", "[Events]\nFormat: Layer, start, end, text\n", 0, 0, 0},
      {"empty", "", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader = test::OpenReader<FormatAssStream>("ass_fmt_"s + row.name, row.file);
    EXPECT_EQ(reader->StartField(), row.start);
    EXPECT_EQ(reader->EndField(), row.end);
    EXPECT_EQ(reader->TextField(), row.text);
  }
}

TEST(FormatAssStream, Events) {
  const std::string err = "error: second line is not a time! it's: ";
  struct Row {
    const char* name;
    std::string file;
    std::vector<ExpectedCue> cues;
  } rows[] = {
      {"basic",
       kHeader + "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,Hello\n",
       {{1000, 4000, "Hello"}}},
      {"hundredths",
       kHeader + "Dialogue: 0,0:00:01.50,1:02:03.45,Default,,0,0,0,,x\n",
       {{1500, 3723450, "x"}}},
      {"overrides",
       kHeader + "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,{\\b1}Hello{\\b0} world\n",
       {{1000, 2000, "Hello world"}}},
      {"line_breaks",
       kHeader + "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,Line one\\NLine two\n"
                 "Dialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,Line one\\nLine two\n",
       {{1000, 2000, "Line one\nLine two"}, {3000, 4000, "Line one\nLine two"}}},
      // \h is a hard space; any other escape loses its backslash alone.
      {"hard_space",
       kHeader + "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,\\hHello\\h\\hyou \\q\n",
       {{1000, 2000, " Hello  you q"}}},
      // Drawing mode draws no text; \pos and \pbo are not drawing mode.
      {"drawing_mode",
       kHeader +
           "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100{\\p0}Hi\n"
           "Dialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,{\\pos(1,2)\\pbo0}Yes{\\p2}m 0 0 l 9 9\n"
           "Dialogue: 0,0:00:05.00,0:00:06.00,D,,0,0,0,,{\\an7\\p1}m 0 0 l 1 1\n",
       {{1000, 2000, "Hi"}, {3000, 4000, "Yes"}, {5000, 6000, ""}}},
      {"commas_in_text",
       kHeader + "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,Hello, world\n",
       {{1000, 2000, "Hello, world"}}},
      // Comment lines are not shown.
      {"comment_line",
       kHeader + "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,note\n"
                 "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,shown\n",
       {{3000, 4000, "shown"}}},
      // Two-digit hours keep their times.
      {"two_digit_hours",
       kHeader + "Dialogue: 0,10:00:00.00,10:00:01.50,D,,0,0,0,,x\n",
       {{36000000, 36001500, "x"}}},
      {"mixed_hours",
       kHeader + "Dialogue: 0,9:59:59.99,10:00:00.10,D,,0,0,0,,x\n",
       {{35999990, 36000100, "x"}}},
      {"zero_length", kHeader + "Dialogue: 0,0:00:00.00,0:00:00.00,D,,0,0,0,,x\n", {}},
      // No separator where one is looked for: the message leads the text.
      {"bad_start",
       kHeader + "Dialogue: 0,xxxxxxxxxx,0:00:02.00,D,,0,0,0,,Hi\n",
       {{0, 2000, err + "xxxxxxxxxxHi"}}},
      // One separator in place is enough; the letters read as 0.
      {"letters_with_separators",
       kHeader + "Dialogue: 0,x:xx:xx.xx,0:00:02.00,D,,0,0,0,,Hi\n",
       {{0, 2000, "Hi"}}},
      // A stray '}' drops the text until a '{' brings the depth back.
      {"stray_brace",
       kHeader + "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a}b{c\n",
       {{1000, 2000, "ac"}}},
      // Short time columns that pass the test: missing parts read as 0.
      {"short_columns", kHeader + "Dialogue: 0,0:01,0:00:0,D,,0,0,0,,x\n", {{60000, 0, "x"}}},
      {"crlf",
       kHeader + "Dialogue: 0,0:00:01.00,0:00:04.00,D,,0,0,0,,Hello\r\n",
       {{1000, 4000, "Hello"}}},
      {"blank_and_noise_lines",
       kHeader + "\nnot an event\n\nDialogue: 0,0:00:01.00,0:00:04.00,D,,0,0,0,,Hi",
       {{1000, 4000, "Hi"}}},
      // Start taken from nowhere, end from the second column.
      {"start_end_text_format",
       "[Events]\nFormat: Start, End, Text\nDialogue: 0:00:01.00,0:00:04.00,Hello\n",
       {{0, 4000, "Hello"}}},
      {"no_events_section", "Dialogue: 0,0:00:01.00,0:00:04.00,D,,0,0,0,,Hello\n", {}},
      {"format_names_no_column", "[Events]\nFormat:\nDialogue: 0,0:00:01.00,0:00:04.00,x\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader = test::OpenReader<FormatAssStream>("ass_"s + row.name, row.file);
    test::ExpectCues(test::ReadAll(*reader), row.cues);
  }
}

TEST(FormatAssStream, ParseAssTimeStaysInsideShortColumns) {
  // Views into a larger buffer: a read past the column would see the digits.
  const std::string buffer = "1:23:45.6799999";
  struct Row {
    size_t length;
    int32_t ms;
  } rows[] = {
      {10, ((1 * 60 + 23) * 60 + 45) * 1000 + 670},
      {9, ((1 * 60 + 23) * 60 + 45) * 1000 + 60},
      {7, ((1 * 60 + 23) * 60 + 45) * 1000},
      {6, ((1 * 60 + 23) * 60 + 4) * 1000},
      {3, (1 * 60 + 2) * 60 * 1000},
      {1, 3600 * 1000},
      {0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(FormatAssStream::ParseAssTime(std::string_view(buffer).substr(0, row.length)),
              row.ms);
  }
  EXPECT_EQ(FormatAssStream::ParseAssTime("0:00:-5.-1"), -5010);
}

TEST(FormatAssStream, OverrideStrippingKeepsChineseCharacters) {
  // GBK characters whose trail byte is '{', '}', '\' or 'N' (81 7B, 81 7D,
  // 81 5C, 81 4E): stepped over whole, not read as braces or escapes.
  const std::string text =
      "\x81\x7B"
      "a\x81\x5C"
      "N\x81\x7D{\\b1}b";
  EXPECT_EQ(FormatAssStream::StripAssOverrides(text),
            "\x81\x7B"
            "a\x81\x5C"
            "N\x81\x7D"
            "b");
  EXPECT_EQ(FormatAssStream::StripAssOverrides("{\x81\x7D}x\\"), "x");
}

TEST(FormatAssStream, EveryEncodingAndNoSeek) {
  const std::string file =
      "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\r\n"
      "Dialogue: 0,0:00:01.00,0:00:04.00,Default,,0,0,0,,{\\i1}中文{\\i0}\\N字幕\r\n"
      "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,end\r\n";
  const std::vector<ExpectedCue> cues = {{1000, 4000, "中文\n字幕"}, {5000, 6000, "end"}};
  for (test::FileBytes kind :
       {test::FileBytes::Utf16LeBom, test::FileBytes::Utf16LeNoBom, test::FileBytes::Utf8Bom,
        test::FileBytes::Utf8NoBom, test::FileBytes::Gbk}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto reader = test::OpenReader<FormatAssStream>("ass_enc", test::EncodeFile(file, kind));
    reader->Seek(5000);
    test::ExpectCues(test::ReadAll(*reader), cues);
  }
}

}  // namespace
}  // namespace zorvex
