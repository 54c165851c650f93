// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/subtitle_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/subtitles/files/reader_test_util.h"

namespace zorvex {
namespace {

using namespace std::string_literals;

// Exposes the line reading of the base class over a real file.
class LineReader : public SubtitleStream {
 public:
  using SubtitleStream::SubtitleStream;
  bool Open() override {
    if (!OpenFile()) return false;
    RewindToText();
    return true;
  }
  void Close() override { file.Close(); }
  bool NextCue(SubtitleCue&, bool& atEnd) override {
    atEnd = true;
    return false;
  }
  void Seek(int32_t) override {}

  // Lines until the stream is exhausted; the last entry tells whether the
  // ReadLine after that returned false.
  std::vector<std::string> AllLines(bool* lastReadFailed = nullptr) {
    std::vector<std::string> lines;
    for (int guard = 0; guard < 1'000'000 && !file.Exhausted(); ++guard) {
      std::string line;
      if (!ReadLine(line)) break;
      lines.push_back(line);
    }
    if (lastReadFailed != nullptr) {
      std::string line = "untouched";
      *lastReadFailed = !ReadLine(line) && line == "untouched";
    }
    return lines;
  }
};

std::unique_ptr<LineReader> OpenLines(const std::string& name, std::string_view bytes) {
  return test::OpenReader<LineReader>(name, bytes);
}

TEST(DetectEncoding, ByMarkContentAndFirstLine) {
  struct Row {
    const char* name;
    std::string bytes;
    TextEncoding expected;
  } rows[] = {
      {"le_mark",
       "\xFF\xFE"
       "A\0"s,
       TextEncoding::Utf16Bom},
      {"be_mark", "\xFE\xFF\0A"s, TextEncoding::Utf16Bom},
      {"utf8_mark",
       "\xEF\xBB\xBF"
       "abc",
       TextEncoding::Utf8Bom},
      {"utf8_mark_only", "\xEF\xBB\xBF", TextEncoding::Utf8Bom},
      // EF BB and another byte: not a mark, and not UTF-8 either.
      {"half_mark",
       "\xEF\xBB"
       "A",
       TextEncoding::Ansi},
      {"two_mark_bytes", "\xEF\xBB", TextEncoding::Ansi},
      // Plain ASCII is never UTF-8 without a mark.
      {"ascii_crlf", "1\r\nabc\r\n", TextEncoding::Ansi},
      {"utf8_no_mark", "\xE4\xB8\xAD\xE6\x96\x87\n", TextEncoding::Utf8NoBom},
      // Same text with its last sequence cut short: UTF-8 but for the bad
      // bytes, read as UTF-8 with U+FFFD. (It used to be read as GB18030.)
      {"utf8_cut", "\xE4\xB8\xAD\xE6\x96", TextEncoding::Utf8NoBom},
      {"stray_continuation",
       "a\x80"
       "b",
       TextEncoding::Ansi},
      {"utf16_no_mark_crlf", "1\0\r\0\n\0"s, TextEncoding::Utf16NoBom},
      {"utf16_no_mark_lf", "1\0\n\0"s, TextEncoding::Ansi},
      // CR as the line's last byte with a NUL before it.
      {"nul_then_cr", "\0\r\nx"s, TextEncoding::Utf16NoBom},
      // A lone CR starts the file: nothing before it is looked at.
      {"cr_first", "\r\nabc\r\n", TextEncoding::Ansi},
      // Only the first line counts.
      {"nul_in_second_line", "abc\n\r\0"s, TextEncoding::Ansi},
      {"empty", "", TextEncoding::Ansi},
      {"one_high_byte", "\xFF", TextEncoding::Ansi},
      {"gbk", "\xC4\xE3\xBA\xC3\r\n", TextEncoding::Ansi},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LineReader reader(test::ToU16(test::WriteFixtureFile("subtitles/enc_"s + row.name, row.bytes)));
    EXPECT_EQ(reader.GetEncoding(), TextEncoding::Ansi);
    reader.DetectEncoding();
    EXPECT_EQ(reader.GetEncoding(), row.expected);
  }
}

TEST(DetectEncoding, MissingFileStaysAnsiAndReadsNothing) {
  LineReader reader(test::ToU16(test::FreshDir("enc_missing") + "/none.srt"));
  reader.DetectEncoding();
  EXPECT_EQ(reader.GetEncoding(), TextEncoding::Ansi);
  EXPECT_FALSE(reader.Open());
  EXPECT_TRUE(reader.AllLines().empty());
}

TEST(IsUtf8Text, LeadByteRule) {
  auto check = [](std::string s) {
    return IsUtf8Text(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_FALSE(check(""));
  EXPECT_FALSE(check("plain"));
  EXPECT_TRUE(check("\xC3\xA9"));
  EXPECT_TRUE(check("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(check("\xC3"));
  EXPECT_FALSE(
      check("\xC3"
            "a"));
  // FF asks for seven continuation bytes.
  EXPECT_TRUE(check("\xFF\x80\x80\x80\x80\x80\x80\x80"));
  EXPECT_FALSE(check("\xFF\x80\x80\x80\x80\x80\x80"));
}

TEST(ReadLine, EachEncodingGivesItsLines) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // UTF-8 after reading back with the ANSI code page
  } rows[] = {
      // Text mode: CR LF becomes LF; a CR elsewhere stays; a final LF gives one empty line.
      {"ansi_crlf", "a\r\nb\rc\r\n", {"a", "b\rc", ""}},
      {"ansi_no_final_lf", "a\nb", {"a", "b"}},
      {"utf8_nul_cuts_line",
       "\xEF\xBB\xBF"
       "ab\0cd\r\n\xE4\xB8\xAD"s,
       {"ab", "中"}},
      {"utf16_bom", "\xFF\xFE" + test::Utf16Bytes(u"A\r\nB", false), {"A", "B"}},
      // The unit after a CR is passed over, whatever it is.
      {"utf16_cr_skips_next", "\xFF\xFE" + test::Utf16Bytes(u"A\rBC\r\nD", false), {"A", "C", "D"}},
      // Odd byte count: the lone last byte adds nothing.
      {"utf16_odd", "\xFF\xFE" + test::Utf16Bytes(u"\r\nAB", false) + "C", {"", "AB"}},
      // Characters outside GBK are kept whole (they used to cut the line).
      {"utf16_outside_gbk",
       "\xFF\xFE" + test::Utf16Bytes(
                        u"Fran\u00E7ais \uD55C\uAD6D\uC5B4 \U0001F600 a\u00A0b\u0E01\r\nx", false),
       {"Français 한국어 😀 a\u00A0bก", "x"}},
      // A NUL unit still ends the line's text.
      {"utf16_nul", "\xFF\xFE" + test::Utf16Bytes(u"ab\0cd\r\nx"s, false), {"ab", "x"}},
      {"utf16_no_mark", test::Utf16Bytes(u"中文\r\n\r\nz", false), {"中文", "", "z"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader = OpenLines("line_"s + row.name, row.bytes);
    std::vector<std::string> got;
    for (const std::string& line : reader->AllLines()) got.push_back(AnsiToUtf8(line));
    EXPECT_EQ(got, row.lines);
  }
}

TEST(ReadLine, Utf16LastLineWithoutCrThenFalse) {
  auto reader = OpenLines("line_utf16_last", "\xFF\xFE" + test::Utf16Bytes(u"one\r\ntwo", false));
  bool lastReadFailed = false;
  EXPECT_EQ(reader->AllLines(&lastReadFailed), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(lastReadFailed);
}

TEST(ReadLine, HugeLinesAndGarbageEnd) {
  std::mt19937 rng(7);
  std::string garbage(1 << 20, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"huge_ansi", std::string(8 << 20, 'x')},
      {"huge_utf16", "\xFF\xFE" + std::string(2 << 20, 'x')},
      {"garbage", garbage},
      {"garbage_as_utf16", "\xFF\xFE" + garbage + "z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader = OpenLines("line_"s + row.name, row.bytes);
    std::vector<std::string> lines = reader->AllLines();
    EXPECT_FALSE(lines.empty());
  }
}

TEST(MultibyteText, CharacterLengthsAndAtoi) {
  const std::string s = "a\xC4\xE3\x81\x30\x81\x30\xFF\xC4";
  std::vector<size_t> lengths;
  for (size_t i = 0; i < s.size(); i += MultibyteCharLength(s, i)) {
    lengths.push_back(MultibyteCharLength(s, i));
  }
  // ASCII, two-byte, four-byte, FF alone, a lead byte cut by the end.
  EXPECT_EQ(lengths, (std::vector<size_t>{1, 2, 4, 1, 1}));

  // A stray lead byte takes only a byte of the trail range after it: the
  // '&', '<', blank or line end that follows stays a character of its own.
  struct Row {
    const char* name;
    std::string text;
    size_t length;
  } rows[] = {
      {"before_ampersand", "\xC4&amp;", 1}, {"before_tag", "\xC4<br>", 1},
      {"before_blank", "\xC4 x", 1},        {"before_line_end", "\xC4\n", 1},
      {"trail_40", "\xC4\x40", 2},          {"trail_fe", "\xC4\xFE", 2},
      {"digit_not_four", "\x81\x30x0", 1},  {"four_cut", "\x81\x30\x81", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(MultibyteCharLength(row.text, 0), row.length);
  }

  EXPECT_EQ(ParseLeadingInt("  -12x"), -12);
  EXPECT_EQ(ParseLeadingInt("\"500\""), 0);
  EXPECT_EQ(ParseLeadingInt("+7"), 7);
  EXPECT_EQ(ParseLeadingInt("99999999999999999999"), INT32_MAX);
  EXPECT_EQ(ParseLeadingInt("-99999999999999999999"), INT32_MIN);
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

// The detection reads the file in 64 KiB chunks: what decides the encoding
// may straddle a chunk's end, and the result is that of the whole file.
TEST(DetectEncoding, ChunkedReadingGivesTheWholeFileResult) {
  constexpr size_t kChunk = 64 * 1024;
  const std::string pad(kChunk - 1, 'a');
  struct Row {
    const char* name;
    std::string bytes;
    TextEncoding expected;
  } rows[] = {
      // A UTF-8 sequence split by the chunk's end.
      {"utf8_across", pad + "\xE4\xB8\xAD\n", TextEncoding::Utf8NoBom},
      {"utf8_cut_at_end", pad + "\xE4\xB8", TextEncoding::Ansi},
      // The first line's CR is the chunk's last byte, its NUL the next one.
      {"utf16_cr_across", pad + "\r" + std::string(1, '\0') + "\n", TextEncoding::Utf16NoBom},
      // A NUL, then a CR that ends the line at the chunk's end.
      {"utf16_nul_cr", std::string(kChunk - 2, 'a') + std::string(1, '\0') + "\r\nz",
       TextEncoding::Utf16NoBom},
      // The first line ends before the chunk's end: later CR NUL do not count.
      {"second_line", "x\n" + pad + "\r" + std::string(1, '\0'), TextEncoding::Ansi},
      {"ansi_long", std::string(3 * kChunk, 'q') + "\xC4\xE3", TextEncoding::Ansi},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DetectEncodingOfBytes(row.bytes), row.expected);
    auto reader = test::OpenReader<LineReader>(std::string("chunked_") + row.name, row.bytes);
    EXPECT_EQ(reader->GetEncoding(), row.expected);
  }
}

}  // namespace
}  // namespace zorvex
