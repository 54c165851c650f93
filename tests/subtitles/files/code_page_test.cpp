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
      // Big5, Shift-JIS and EUC-KR use lead and trail bytes inside the
      // ranges of GB18030's two-byte characters: their bytes are valid
      // GB18030, so they stay GB18030 and show the wrong characters.
      {"big5",
       "BIG5",
       {"繁體中文字幕測試，請問看得清楚嗎？", "這是第二句話。", "最後一句：再見。"},
       0,
       ""},
      {"shift_jis",
       "SHIFT_JIS",
       {"日本語の字幕です。こんにちは、世界！", "これは二番目の台詞です。", "さようなら。"},
       0,
       ""},
      {"euc_kr",
       "EUC-KR",
       {"안녕하세요, 자막 테스트입니다.", "두 번째 줄입니다.", "안녕히 가세요."},
       0,
       ""},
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
      {"byte_80", "\x80", false},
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
