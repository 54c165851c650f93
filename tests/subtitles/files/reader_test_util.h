// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared by the reader tests: files in each encoding, opening a reader the
// way the worker does, and reading every cue with a guard against a reader
// that never reports its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text_codec.h"
#include "subtitles/files/subtitle_stream.h"
#include "tests/support/test_support.h"

namespace zorvex::test {

enum class FileBytes { Utf16LeBom, Utf16LeNoBom, Utf16BeBom, Utf8Bom, Utf8NoBom, Gbk };

inline std::string Utf16Bytes(std::u16string_view units, bool bigEndian) {
  std::string out;
  for (char16_t u : units) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

// utf8 re-encoded as the file bytes of one encoding.
inline std::string EncodeFile(std::string_view utf8, FileBytes kind) {
  std::u16string units = Utf8ToUtf16(utf8);
  switch (kind) {
    case FileBytes::Utf16LeBom:
      return "\xFF\xFE" + Utf16Bytes(units, false);
    case FileBytes::Utf16LeNoBom:
      return Utf16Bytes(units, false);
    case FileBytes::Utf16BeBom:
      return "\xFE\xFF" + Utf16Bytes(units, true);
    case FileBytes::Utf8Bom:
      return "\xEF\xBB\xBF" + std::string(utf8);
    case FileBytes::Utf8NoBom:
      return std::string(utf8);
    case FileBytes::Gbk:
      return Utf16ToCp936(units);
  }
  return {};
}

template <class Reader>
std::unique_ptr<Reader> OpenReader(const std::string& name, std::string_view bytes) {
  auto reader = std::make_unique<Reader>(ToU16(WriteFixtureFile("subtitles/" + name, bytes)));
  reader->DetectEncoding();
  reader->Open();
  return reader;
}

// Every cue, empty texts included (the worker drops those, the tests look at
// them). Fails the test when the reader keeps answering "call again".
inline std::vector<SubtitleCue> ReadAll(SubtitleStream& reader, size_t maxCalls = 50'000'000) {
  std::vector<SubtitleCue> cues;
  for (size_t calls = 0; calls < maxCalls; ++calls) {
    SubtitleCue cue;
    bool atEnd = false;
    if (reader.NextCue(cue, atEnd)) {
      cues.push_back(std::move(cue));
    } else if (atEnd) {
      return cues;
    }
  }
  ADD_FAILURE() << "the reader never reported its end";
  return cues;
}

// The text as the drawing receives it: cue bytes read with the ANSI code page.
inline std::u16string DrawnText(const SubtitleCue& cue) { return AnsiToUtf16(cue.text); }

struct ExpectedCue {
  int32_t startMs;
  int32_t endMs;
  std::string text;  // UTF-8, compared as UTF-16 after the worker's conversion
};

inline void ExpectCues(const std::vector<SubtitleCue>& got, const std::vector<ExpectedCue>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("cue " + std::to_string(i));
    EXPECT_EQ(got[i].startMs, want[i].startMs);
    EXPECT_EQ(got[i].endMs, want[i].endMs);
    EXPECT_EQ(ToUtf8(DrawnText(got[i])), want[i].text);
  }
}

}  // namespace zorvex::test
