// SPDX-License-Identifier: LGPL-2.1-or-later
// A generated corpus of legacy-page SubRip files, 30 per group, from one cue
// to a few hundred: how many of each group read right (every cue's text as
// written). The figures are printed and stated in docs/subtitles.md; the
// bounds below are what the encoding rules must keep.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/text_codec.h"
#include "subtitles/files/format_srt_stream.h"
#include "tests/subtitles/files/reader_test_util.h"

namespace zorvex {
namespace {

// Builds legacy-page SubRip files from known UTF-8 lines, reads each back through FormatSrtStream
// and counts the files whose cues all match. A group supplies the lines and the page they are
// encoded in; that page is never passed to the reader, which has to work it out from the bytes.
struct Group {
  const char* name;
  const char* codePage;  // of the files
  std::vector<std::string> lines;
  int minimumRight;  // of 30
  bool strayByte = false;  // UTF-8 with one Latin-1 byte in its first cue
};

// Cue counts of the 30 files of a group: many short files, a few long ones.
int CuesOfFile(int file) { return file < 10 ? 1 + file / 4 : 1 + (file - 9) * (file - 9); }

// SubRip time from milliseconds: 3723004 gives "01:02:03,004".
std::string TimeOf(int ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

TEST(CodePageCorpus, FilesReadRightPerGroup) {
  // Some pages are picked for characters in the lines: CP936 writes € as byte 80, and 똠 is in
  // CP949 but not in strict EUC-KR.
  const std::vector<Group> groups = {
      {"gbk",
       "GBK",
       {"你好", "谢谢你", "我们走吧！", "这是字幕测试。", "你在哪里？", "今天天气很好，我们去公园吧。",
        "别担心，一切都会好的。", "他说：“明天见。”"},
       30},
      {"gbk_euro", "CP936", {"价格：100€", "欧元 € 符号", "一共 5 €。"}, 30},
      {"big5",
       "BIG5",
       {"你好", "謝謝你", "我們走吧！", "這是字幕測試。", "你在哪裡？", "今天天氣很好，我們去公園吧。",
        "別擔心，一切都會好的。", "他說：「明天見。」"},
       28},
      {"shift_jis",
       "CP932",
       {"こんにちは", "ありがとう", "行きましょう！", "これは字幕のテストです。", "どこにいるの？",
        "今日はいい天気ですね。", "心配しないで、大丈夫だよ。", "パス: C:\\temp\\日本"},
       29},
      {"euc_kr",
       "CP949",
       {"안녕하세요", "고마워요", "가자!", "자막 테스트입니다.", "어디 있어요?",
        "오늘 날씨가 정말 좋네요.", "걱정하지 마, 괜찮을 거야.", "똠방각하 샾 쀍"},
       25},
      {"cp1252_german",
       "WINDOWS-1252",
       {"Grüße aus Köln", "Schön, dich zu sehen.", "Das wäre großartig!", "Müller lächelt.",
        "Hör auf damit.", "Die Brücke ist gesperrt.", "Über den Fluss.", "Fräulein Höß"},
       29},
      {"cp1252_french",
       "WINDOWS-1252",
       {"Ça va ?", "Déjà vu.", "Où est la gare ?", "C'était génial !", "Très bien, merci.",
        "L'été dernier à Noël", "Créée en 1998", "« Bon appétit »"},
       29},
      {"cp1254_turkish",
       "WINDOWS-1254",
       {"Teşekkürler", "Günaydın!", "Nasılsın?", "Çok güzel bir gün.", "Işık söndü.",
        "Şimdi gitmeliyiz.", "Ağır ol, dostum.", "Görüşürüz."},
       29},
      {"cp1250_czech",
       "WINDOWS-1250",
       {"Děkuji", "Příliš žluťoučký kůň.", "Dobrý den!", "Kde je nádraží?", "Šťastnou cestu.",
        "Zażółć gęślą jaźń.", "Čeká nás dlouhá noc.", "Ještě jednou."},
       30},
      {"iso8859_2", "ISO-8859-2", {"Zażółć gęślą jaźń.", "Příliš žluťoučký kůň.", "Dobrý den!"},
       20},
      {"cp1251_russian",
       "WINDOWS-1251",
       {"Привет", "Спасибо!", "Как дела?", "Это тест субтитров.", "Пойдём домой.",
        "До свидания, мой друг."},
       29},
      {"cp1253_greek",
       "WINDOWS-1253",
       {"Γειά σου", "Ευχαριστώ!", "Τι κάνεις;", "Καλημέρα, φίλε μου.", "Πάμε σπίτι."},
       29},
      {"utf8_stray_byte",
       "UTF-8",
       {"Ça va, très bien.", "Grüße aus Köln", "你好，世界", "Déjà vu."},
       30,
       true},
  };
  std::string report;
  for (const Group& g : groups) {
    SCOPED_TRACE(g.name);
    int right = 0;
    std::string missed;
    for (int file = 0; file < 30; ++file) {
      const int cues = CuesOfFile(file);
      std::string bytes;
      std::vector<std::string> expected;
      for (int c = 0; c < cues; ++c) {
        // With 8, 5 or 4 lines a step of 3 walks through all of them. With 3 lines it stays put,
        // so a file repeats one line (file 4: 28 % 3 = 1 for each cue), and with 6 it alternates
        // between two.
        std::string text = g.lines[static_cast<size_t>(file * 7 + c * 3) % g.lines.size()];
        std::string encoded = Utf16ToCodePage(Utf8ToUtf16(text), g.codePage);
        // Appended after the conversion so that E9 stays a raw byte. The line end after it makes
        // it invalid UTF-8, and the expected text holds U+FFFD (EF BF BD) in its place.
        if (g.strayByte && c == 0) {
          encoded += " caf\xE9";
          text += " caf\xEF\xBF\xBD";
        }
        expected.push_back(text);
        // Cues start 2 s apart and last 1.5 s, so they never overlap: the second runs from
        // 00:00:02,000 to 00:00:03,500.
        bytes += std::to_string(c + 1) + "\r\n" + TimeOf(c * 2000) + " --> " +
                 TimeOf(c * 2000 + 1500) + "\r\n" + encoded + "\r\n\r\n";
      }
      auto reader = test::OpenReader<FormatSrtStream>(
          std::string("corpus_") + g.name + "_" + std::to_string(file) + ".srt", bytes);
      const std::vector<SubtitleCue> got = test::ReadAll(*reader);
      // The size check comes first because it keeps expected[i] in range. One wrong cue fails the
      // whole file, even one of 401 cues.
      bool ok = got.size() == expected.size();
      for (size_t i = 0; ok && i < got.size(); ++i) {
        ok = test::ToUtf8(test::DrawnText(got[i])) == expected[i];
      }
      if (ok) {
        ++right;
      } else {
        missed += ' ';
        // A miss reads like "2:CP932(first text)". Nothing between colon and bracket means the
        // file was read as GB18030, whose code page is empty; expected[0] exists because a file
        // has at least one cue.
        missed += std::to_string(cues) + ":" +
                  (reader->GetEncoding() == TextEncoding::Ansi ? reader->GetCodePage() : "UTF-8") + "(" + expected[0] + ")";
      }
    }
    report += std::string(g.name) + ": " + std::to_string(right) + " of 30";
    report += missed.empty() ? "\n" : " (missed, cues:page read in:" + missed + ")\n";
    // EXPECT rather than ASSERT: a group below its bound must not stop the later groups or the
    // printed report.
    EXPECT_GE(right, g.minimumRight);
  }
  std::printf("%s", report.c_str());
}

}  // namespace
}  // namespace zorvex
