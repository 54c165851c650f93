// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/format_smi_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/subtitles/files/reader_test_util.h"

namespace zorvex {
namespace {

using namespace std::string_literals;
using test::ExpectedCue;

TEST(FormatSmiStream, Cues) {
  struct Row {
    const char* name;
    std::string file;
    std::vector<ExpectedCue> cues;
  } rows[] = {
      {"basic",
       "<SAMI>\n<BODY>\n<SYNC Start=1000><P Class=KRCC>\nHello\n"
       "<SYNC Start=3000><P Class=KRCC>&nbsp;\n</BODY>\n</SAMI>\n",
       {{1000, 3000, "Hello"}}},
      // A line break in the file is white space, as in HTML.
      {"two_lines",
       "<sync start=1000>\nHello\nWorld\n<sync start=2000>\n</body>\n",
       {{1000, 2000, "Hello World"}}},
      // <br> breaks the line; the five entities become their characters;
      // other tags go; the case is the file's.
      {"inline_tags",
       "<sync start=1000>\nHello<BR>World&NBSP;\n<sync start=2000>\n",
       {{1000, 2000, "Hello\nWorld\u00A0"}}},
      {"entities_and_tags",
       "<sync start=1>\nA<br>B &amp; C &lt;D&gt; &quot;E&quot;&nbsp;F <font color=red>G</font>"
       " &copy;\n<sync start=2>\n",
       {{1, 2, "A\nB & C <D> \"E\"\u00A0F G &copy;"}}},
      // The most common layout: the text follows the tags on the sync line.
      {"text_on_sync_line",
       "<SYNC Start=1000><P Class=ENCC>Hello\n<SYNC Start=2000><P Class=ENCC>&nbsp;\n"
       "<SYNC Start=3000><P Class=ENCC>Bye<br>now\n<SYNC Start=4000><P Class=ENCC>&nbsp;\n",
       {{1000, 2000, "Hello"}, {2000, 3000, ""}, {3000, 4000, "Bye\nnow"}}},
      {"text_on_and_after_sync_line",
       "<SYNC Start=1000><P>Hello\nnext\n<SYNC Start=2000>\n",
       {{1000, 2000, "Hello next"}}},
      {"syncs_on_one_line",
       "<sync start=1>a<sync start=2>b<sync start=3>\n",
       {{1, 2, "a"}, {2, 3, "b"}}},
      // Several languages: the cue's first class only.
      {"two_classes_one_line",
       "<SYNC Start=1000><P Class=KRCC>\xEC\x95\x88\xEB\x85\x95<P Class=ENCC>Hello\n"
       "<SYNC Start=2000>\n",
       {{1000, 2000, "\xEC\x95\x88\xEB\x85\x95"}}},
      {"two_classes_lines",
       "<SYNC Start=1000>\n<P Class=ENCC>\nHello<br>there\n<P Class=KRCC>\n"
       "\xEC\x95\x88\n<SYNC Start=2000>\n",
       {{1000, 2000, "Hello\nthere"}}},
      {"same_class_twice",
       "<SYNC Start=1000><P Class=ENCC>one<P Class=ENCC>two\n<SYNC Start=2000>\n",
       {{1000, 2000, "one two"}}},
      {"two_syncs_in_a_row",
       "<sync start=1>\n<sync start=2>\nx\n<sync start=3>\n",
       {{1, 2, ""}, {2, 3, "x"}}},
      {"upper_attr", "<SYNC START=500>\nx\n<SYNC START=600>\n", {{500, 600, "x"}}},
      // Blanks around '=' and a quoted value are read. (Both used to give 0,
      // which with quoted times emptied the whole file.)
      {"spaced_attr", "<SYNC Start = 500>\nx\n<SYNC Start=600>\n", {{500, 600, "x"}}},
      {"first_five_bytes", "<sync 700>\nx\n<sync 800>\n", {{700, 800, "x"}}},
      {"quoted_time", "<sync start=\"500\">\nx\n<sync start=600>\n", {{500, 600, "x"}}},
      {"quoted_file",
       "<SAMI><BODY>\n<SYNC Start=\"1000\"><P Class=ENCC>One\n<SYNC Start='2000'><P "
       "Class=ENCC>&nbsp;\n<SYNC Start=\"3000\" ><P>Two\n<SYNC Start=\"4000\">\n</BODY>\n",
       {{1000, 2000, "One"}, {2000, 3000, ""}, {3000, 4000, "Two"}}},
      {"before_first_sync",
       "<sami><body>\nintro\n<sync start=10>\na\n<sync start=20>\nb\n",
       {{10, 20, "a"}}},
      {"end_below_start", "<sync start=5000>\nx\n<sync start=1000>\n", {{5000, 1000, "x"}}},
      // "</body>" ends the cues, but the syncs before it on its line count.
      // (It used to be tested first: the whole file gave no cue.)
      {"body_end_on_sync_line",
       "<sync start=1>\na\n<sync start=2></body>\nb\n<sync start=3>\n",
       {{1, 2, "a"}}},
      {"one_line_file",
       "<SAMI><BODY><SYNC Start=1000><P>Hi<SYNC Start=2000><P>&nbsp;</BODY></SAMI>\n",
       {{1000, 2000, "Hi"}}},
      // Numeric references, decimal and hex. (They used to stay literal.)
      {"numeric_references",
       "<sync start=1>\nIt&#39;s &#x27;ok&#X27; &#233;t&#xE9; &#20320;&#x1F600; &#0; &#;\n<sync start=2>\n",
       {{1, 2, "It's 'ok' été 你\U0001F600 &#0; &#;"}}},
      // A stray GBK lead byte does not take the '&' or '<' after it.
      {"stray_lead_byte",
       "<sync start=1>\n\xC4\xE3\xC4&amp;\xC4<br>x\n<sync start=2>\n",
       {{1, 2, "\xE4\xBD\xA0\xEF\xBF\xBD&\xEF\xBF\xBD\nx"}}},
      {"no_sync", "<sami>\n<body>\nhello\n</body>\n", {}},
      {"no_body", "<sync start=1>\na\n<sync start=2>", {{1, 2, "a"}}},
      {"crlf", "<SYNC Start=1000>\r\nHello\r\n<SYNC Start=3000>\r\n", {{1000, 3000, "Hello"}}},
      {"huge_time",
       "<sync start=99999999999999999999>\nx\n<sync start=-99999999999999999999>\n",
       {{INT32_MAX, INT32_MIN, "x"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto reader = test::OpenReader<FormatSmiStream>("smi_"s + row.name, row.file);
    test::ExpectCues(test::ReadAll(*reader), row.cues);
  }
}

TEST(FormatSmiStream, TagSearchKeepsChineseCharacters) {
  // Two GBK characters whose trail bytes are 'H' (82 48) and 'Z' (81 5A): a
  // plain byte walk would fold them and change the characters.
  const std::string gbk =
      "<SYNC Start=1>\n\x82\x48\x81\x5A"
      "AB\n<SYNC Start=2>\n";
  auto reader = test::OpenReader<FormatSmiStream>("smi_gbk_trail", gbk);
  ASSERT_EQ(reader->GetEncoding(), TextEncoding::Ansi);
  std::vector<SubtitleCue> cues = test::ReadAll(*reader);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text,
            "\x82\x48\x81\x5A"
            "AB");

  std::string folded = "\x82Hq\x81\x30\x81\x30XY";
  FormatSmiStream::FoldToLower(folded);
  EXPECT_EQ(folded, "\x82Hq\x81\x30\x81\x30xy");
}

TEST(FormatSmiStream, EveryEncoding) {
  const std::string file = "<SAMI><BODY>\r\n<SYNC Start=1000>\r\n中文 ABC\r\n<SYNC Start=2000>\r\n";
  for (test::FileBytes kind :
       {test::FileBytes::Utf16LeBom, test::FileBytes::Utf16LeNoBom, test::FileBytes::Utf8Bom,
        test::FileBytes::Utf8NoBom, test::FileBytes::Gbk}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto reader = test::OpenReader<FormatSmiStream>("smi_enc", test::EncodeFile(file, kind));
    test::ExpectCues(test::ReadAll(*reader), {{1000, 2000, "中文 ABC"}});
  }
}

std::string ManySyncs(int count) {
  std::string out = "<SAMI>\n<BODY>\n";
  for (int i = 0; i < count; ++i) {
    out += "<SYNC Start=" + std::to_string(i * 1000) + "><P Class=KRCC>\ncue " + std::to_string(i) +
           "\n";
  }
  return out + "</BODY>\n</SAMI>\n";
}

TEST(FormatSmiStream, SeekLandsWithinTenSecondsBeforeTheTarget) {
  auto reader = test::OpenReader<FormatSmiStream>("smi_seek", ManySyncs(5000));
  for (int32_t target : {2500000, 4000500, 12000}) {
    SCOPED_TRACE(target);
    reader->Seek(target);
    SubtitleCue cue;
    bool atEnd = false;
    ASSERT_TRUE(reader->NextCue(cue, atEnd));
    EXPECT_LE(cue.startMs, target + 1000);
    EXPECT_GT(cue.startMs, target - 11000);
    EXPECT_EQ(cue.endMs, cue.startMs + 1000);
    EXPECT_EQ(cue.text, "cue " + std::to_string(cue.startMs / 1000));
  }
  reader->Seek(0);
  SubtitleCue first;
  bool atEnd = false;
  ASSERT_TRUE(reader->NextCue(first, atEnd));
  EXPECT_EQ(first.startMs, 0);
  EXPECT_EQ(first.text, "cue 0");
  // Past every cue: the reading ends instead of looping.
  reader->Seek(INT32_MAX);
  EXPECT_LE(test::ReadAll(*reader).size(), 5000u);
}

}  // namespace
}  // namespace zorvex
