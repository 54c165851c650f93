// SPDX-License-Identifier: LGPL-2.1-or-later
// Ansi files from Western, Cyrillic and Asian tools: a file whose bytes are
// GB18030 stays GB18030 (so no Chinese file changes); any other has its code
// page guessed and is converted from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/text_codec.h"
#include "subtitles/files/format_ass_stream.h"
#include "subtitles/files/format_srt_stream.h"
#include "tests/subtitles/files/reader_test_util.h"

namespace zorvex {
namespace {

using namespace std::string_literals;

std::string InCodePage(const std::string& utf8, const std::string& codePage) {
  return Utf16ToCodePage(Utf8ToUtf16(utf8), codePage);
}

std::string SrtOf(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    out += std::to_string(i + 1) + "\r\n00:00:0" + std::to_string(i) + ",000 --> 00:00:0" +
           std::to_string(i) + ",900\r\n" + texts[i] + "\r\n\r\n";
  }
  return out;
}

TEST(CodePage, AnsiFilesOfOtherTools) {
  struct Row {
    const char* name;
    const char* codePage;  // of the fixture
    std::vector<std::string> texts;
    size_t rightCues;      // how many of the texts come out as written
    const char* detected;  // "" while the bytes are GB18030
  } rows[] = {
      {"gbk_short", "GBK", {"你好"}, 1, ""},
      {"gbk_long",
       "GBK",
       {"你好，世界！这是字幕测试。", "第二行字幕，看得清楚吗？", "最后一句：再见。"},
       3,
       ""},
      // Big5, Shift-JIS and EUC-KR bytes are valid GB18030 as well; the
      // guess names a CJK multibyte page, which wins, read as its Windows
      // superset. (Until the guess was asked for valid GB18030 these read
      // as Chinese: 0 right.)
      {"big5",
       "BIG5",
       {"繁體中文字幕測試，請問看得清楚嗎？", "這是第二句話。", "最後一句：再見。"},
       3,
       "CP950"},
      {"shift_jis",
       "SHIFT_JIS",
       {"日本語の字幕です。こんにちは、世界！", "これは二番目の台詞です。", "さようなら。"},
       3,
       "CP932"},
      {"euc_kr",
       "EUC-KR",
       {"안녕하세요, 자막 테스트입니다.", "두 번째 줄입니다.", "안녕히 가세요."},
       3,
       "CP949"},
      {"cp1252",
       "WINDOWS-1252",
       {"Café au lait, déjà vu.", "Ça va? « Crème brûlée » à 5 €.", "“Où est la gare?”"},
       3,
       "WINDOWS-1252"},
      // Without a byte of 80-9F the guess is the Latin-1 subset: the same.
      {"cp1252_latin1_subset",
       "WINDOWS-1252",
       {"Café au lait, déjà vu.", "Ça va? Crème brûlée à la française.", "Où est la gare?"},
       3,
       "ISO-8859-1"},
      {"cp1251",
       "WINDOWS-1251",
       {"Привет, как дела? Это тест субтитров.", "Вторая строка диалога.",
        "До свидания, мой друг."},
       3,
       "WINDOWS-1251"},
      // The guess is WINDOWS-1250, the same letters as ISO-8859-2 but for
      // ą ś ź ž ť and their capitals, which sit at other bytes: the Polish
      // and Czech lines show other letters there, the Hungarian one is right.
      {"iso8859_2",
       "ISO-8859-2",
       {"Zażółć gęślą jaźń.", "Příliš žluťoučký kůň úpěl ďábelské ódy.",
        "Árvíztűrő tükörfúrógép és a szép ősz."},
       1,
       "WINDOWS-1250"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> encoded;
    for (const std::string& t : row.texts) encoded.push_back(InCodePage(t, row.codePage));
    auto reader = test::OpenReader<FormatSrtStream>("cp_"s + row.name + ".srt", SrtOf(encoded));
    EXPECT_EQ(reader->GetEncoding(), TextEncoding::Ansi);
    EXPECT_EQ(reader->GetCodePage(), row.detected);
    std::vector<SubtitleCue> cues = test::ReadAll(*reader);
    ASSERT_EQ(cues.size(), row.texts.size());
    size_t right = 0;
    for (size_t i = 0; i < cues.size(); ++i) {
      if (test::ToUtf8(test::DrawnText(cues[i])) == row.texts[i]) ++right;
    }
    EXPECT_EQ(right, row.rightCues) << test::ToUtf8(test::DrawnText(cues[0]));
  }
}

TEST(CodePage, OverrideAfterAnAccentIsStripped) {
  // In Latin-1 "é{" (E9 7B) is also one GB18030 character: read as GB18030,
  // the override block would lose its '{' and show on screen.
  const std::string file =
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,Café{\\i1}noir{\\i0} é bien\n"
      "Dialogue: 0,0:00:03.00,0:00:04.00,D,,0,0,0,,Déjà vu, à demain.\n";
  auto reader =
      test::OpenReader<FormatAssStream>("cp_latin1_brace.ass", InCodePage(file, "ISO-8859-1"));
  EXPECT_FALSE(reader->GetCodePage().empty());
  test::ExpectCues(test::ReadAll(*reader),
                   {{1000, 2000, "Cafénoir é bien"}, {3000, 4000, "Déjà vu, à demain."}});
}

TEST(CodePage, ReadingChosenFromTheGuessAndTheBytes) {
  struct Row {
    const char* name;
    const char* guess;  // uchardet's name
    std::string bytes;
    TextEncoding encoding;
    const char* codePage;
  } rows[] = {
      // Windows supersets: glibc's SHIFT_JIS reads '\\' as a yen sign (ASS
      // "\\N" breaks), strict EUC-KR lacks 8,822 Hangul syllables.
      {"shift_jis", "SHIFT_JIS", "\x93\xFA\x96\x7B", TextEncoding::Ansi, "CP932"},
      {"euc_kr", "EUC-KR", "\xC7\xD1\xB1\xDB", TextEncoding::Ansi, "CP949"},
      {"uhc", "UHC", "\xC7\xD1\xB1\xDB", TextEncoding::Ansi, "CP949"},
      {"big5", "BIG5", "\xA4\xA4\xA4\xE5", TextEncoding::Ansi, "CP950"},
      {"euc_jp", "EUC-JP", "\xC6\xFC\xCB\xDC", TextEncoding::Ansi, "EUC-JP"},
      // Bytes 80-9F are C1 controls in ISO-8859, never text: the Windows page.
      {"iso2_with_c1", "ISO-8859-2", "Pro\x9C" "ba \xB9", TextEncoding::Ansi, "WINDOWS-1250"},
      {"iso1_with_c1", "ISO-8859-1", "\x93Hi\x94 caf\xE9 ", TextEncoding::Ansi, "WINDOWS-1252"},
      {"iso9_with_c1", "ISO-8859-9", "\x93" "a\xFE \x94", TextEncoding::Ansi, "WINDOWS-1254"},
      {"iso2_without_c1", "ISO-8859-2", "\xB1 \xB6 ", TextEncoding::Ansi, "ISO-8859-2"},
      // A Western guess for Central European letters at A1-BF (ż ł ś ą read
      // as ¿ ³ ¶ ±): ISO-8859-2. Catalan's l·l and Spanish ¿ stay Western.
      {"polish_guessed_1252", "WINDOWS-1252", "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ",
       TextEncoding::Ansi, "ISO-8859-2"},
      {"polish_guessed_1258", "WINDOWS-1258", "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ",
       TextEncoding::Ansi, "ISO-8859-2"},
      {"catalan_middle_dot", "WINDOWS-1252", "col\xB7legi caf\xE9 ", TextEncoding::Ansi,
       "WINDOWS-1252"},
      {"spanish_question", "WINDOWS-1252", "\xBFQu\xE9 tal? \xA1S\xED! ", TextEncoding::Ansi,
       "WINDOWS-1252"},
      // Valid GB18030 and a single-byte guess: Chinese text keeps to GB2312's
      // rows; "Köln" (F6 6C) is a rare GBK pair; "üß" (FC DF) is private use.
      {"gb_one_cue", "WINDOWS-1252", "\xC4\xE3\xBA\xC3", TextEncoding::Ansi, ""},
      {"gb_rare_han", "WINDOWS-1252", "\x82\x48\x81\x5A", TextEncoding::Ansi, ""},
      {"koln", "WINDOWS-1252", "K\xF6ln", TextEncoding::Ansi, "WINDOWS-1252"},
      {"grusse", "WINDOWS-1252", "Gr\xFC\xDF" "e", TextEncoding::Ansi, "WINDOWS-1252"},
      {"gb_no_guess", "", "\xC4\xE3\xBA\xC3", TextEncoding::Ansi, ""},
      {"gb_guessed_gb", "GB18030", "K\xF6ln", TextEncoding::Ansi, ""},
      // UTF-8 but for one bad byte: UTF-8, whatever the guess.
      {"utf8_stray", "WINDOWS-1252", "Gr\xC3\xBC\xC3\x9F caf\xE9 ", TextEncoding::Utf8NoBom, ""},
      {"utf8_guessed", "UTF-8", "\xC3\xA7" "a caf\xE9 ", TextEncoding::Utf8NoBom, ""},
      // Latin-1 with no UTF-8 character in it is not UTF-8.
      {"latin1", "UTF-8", "caf\xE9 ", TextEncoding::Ansi, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EncodingDetector detector;
    detector.Feed(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size());
    const AnsiReading reading = ChooseAnsiReading(row.guess, detector);
    EXPECT_EQ(reading.encoding, row.encoding);
    EXPECT_EQ(reading.codePage, row.codePage);
  }
}

TEST(CodePage, EuroByteAndStrayLeadBytes) {
  // GBK with code page 936's euro byte stays GBK and shows the euro.
  auto gbk = test::OpenReader<FormatSrtStream>(
      "cp_gbk_euro.srt", "1\n00:00:01,000 --> 00:00:02,000\n\xBC\xDB\xB8\xF1 5\x80\n\n");
  EXPECT_EQ(gbk->GetCodePage(), "");
  test::ExpectCues(test::ReadAll(*gbk), {{1000, 2000, "价格 5€"}});
  // A CP949 file that the guess calls EUC-KR: 똠 is only in CP949, the
  // backslash of CP932 stays a backslash.
  EXPECT_EQ(test::ToUtf8(CodePageToUtf16("\x8C\x63", "CP949")), "똠");
  EXPECT_EQ(test::ToUtf8(CodePageToUtf16("a\\N", "CP932")), "a\\N");
}

TEST(CodePage, Gb18030Structure) {
  struct Row {
    const char* name;
    std::string bytes;
    bool valid;
  } rows[] = {
      {"ascii", "abc\r\n", true},
      {"two_byte", "\xC4\xE3\xBA\xC3", true},
      {"trail_is_ascii_letter", "\x81\x40\x82\x7E", true},
      {"four_byte", "\x81\x30\x84\x32", true},
      {"lead_then_space", "\xC4 ", false},
      {"lead_then_line_end", "Caf\xE9\n", false},
      {"cut_at_end", "\xC4", false},
      {"cut_four_byte", "\x81\x30\x84", false},
      // Code page 936's euro sign (read as U+20AC; it was invalid before).
      {"byte_80", "\x80", true},
      {"byte_ff", "\xFF\x41", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        IsGb18030Text(reinterpret_cast<const unsigned char*>(row.bytes.data()), row.bytes.size()),
        row.valid);
  }
}

}  // namespace
}  // namespace zorvex
