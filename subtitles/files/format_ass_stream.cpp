// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/format_ass_stream.h"

#include <algorithm>
#include <cstdint>

namespace zorvex {

namespace {

// Turns the events of an ASS/SSA script into cues, one line at a time. Open comes first: it skips
// to [Events] and learns from the Format: line which columns hold the start, the end and the text.
// NextCue then parses one line by those numbers, converting the times to milliseconds and
// stripping markup from the text. A line that gives no cue returns false with atEnd untouched, so
// only that flag tells it from the end of the file.
constexpr std::string_view kNotATime = "error: second line is not a time! it's: ";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// h:mm:ss.cc, or hh:mm:ss.cc from ten hours on.
bool HasTwoDigitHours(std::string_view column) {
  return column.size() > 2 && column[2] == ':' && IsDigit(column[0]) && IsDigit(column[1]);
}

// One separator in an expected place is enough. A column that fails is not parsed; ParseEvent
// reports it in the cue text instead.
bool LooksLikeTime(std::string_view column) {
  return (column.size() > 1 && column[1] == ':') || (column.size() > 4 && column[4] == ':') ||
         (column.size() > 7 && column[7] == '.') || HasTwoDigitHours(column);
}

// atoi over the bytes [at, at + n) of the column that exist.
int32_t PartAt(std::string_view column, size_t at, size_t n) {
  // substr throws for a start beyond the end, so short columns are caught here.
  if (at >= column.size()) return 0;
  return ParseLeadingInt(column.substr(at, n));
}

}  // namespace

FormatAssStream::FormatAssStream(std::u16string filePath) : SubtitleStream(std::move(filePath)) {}

FormatAssStream::~FormatAssStream() { Close(); }

void FormatAssStream::Close() { file.Close(); }

void FormatAssStream::Seek(int32_t /*timeMs*/) {}

bool FormatAssStream::Open() {
  if (!OpenFile()) return false;
  RewindToText();
  std::string line;
  for (;;) {
    // Running out of file before or inside [Events] is still a successful Open; NextCue then
    // reports the end.
    if (file.Exhausted()) return true;
    line.clear();
    ReadLine(line);
    if (line.find("[Events]") != std::string::npos) break;
  }
  if (file.Exhausted()) return true;
  for (;;) {
    line.clear();
    ReadLine(line);
    if (line.find("Format:") != std::string::npos) ReadFormatLine(line);
    if (startField != 0 && endField != 0 && textField != 0) return true;
    if (file.Exhausted()) return true;
  }
}

// A column's number is the count of commas before it. In "Format: Layer, Start, End, Text" the
// loop finds Start at 1 and End at 2; Text has no comma after it, so it is set below from the
// total, 3.
void FormatAssStream::ReadFormatLine(std::string_view line) {
  auto allFound = [&] { return startField != 0 && endField != 0 && textField != 0; };
  size_t p = 0;
  uint32_t k = 0;
  for (size_t comma = line.find(','); comma != std::string_view::npos;
       comma = line.find(',', p), ++k) {
    std::string_view column = line.substr(p, comma - p);
    if (column.find("Text") != std::string_view::npos) textField = k;
    if (column.find("Start") != std::string_view::npos) startField = k;
    if (column.find("End") != std::string_view::npos) endField = k;
    p = comma + 1;
    if (allFound()) return;
  }
  const uint32_t lastColumn = static_cast<uint32_t>(std::count(line.begin(), line.end(), ','));
  if (textField == 0 && line.find("Text") != std::string_view::npos) textField = lastColumn;
  if (startField == 0 && line.find("Start") != std::string_view::npos) startField = lastColumn;
  if (endField == 0 && line.find("End") != std::string_view::npos) endField = lastColumn;
}

bool FormatAssStream::NextCue(SubtitleCue& cue, bool& atEnd) {
  if (file.Exhausted()) {
    atEnd = true;
    return false;
  }
  std::optional<SubtitleCue> event = ParseEvent();
  if (!event) return false;
  cue = std::move(*event);
  return true;
}

std::optional<SubtitleCue> FormatAssStream::ParseEvent() {
  SubtitleCue event;
  file.Clear();
  std::string line;
  ReadLine(line);
  if (line.empty()) return std::nullopt;
  // Comments are notes of the script's author, never shown.
  if (line.rfind("Comment:", 0) == 0) return std::nullopt;
  std::string_view rest(line);
  size_t p = 0;
  if (rest.find(',') != std::string_view::npos) {
    uint32_t k = 0;
    for (size_t comma = rest.find(','); comma != std::string_view::npos;
         comma = rest.find(',', p), ++k) {
      std::string_view column = rest.substr(p, comma - p);
      int32_t* target = nullptr;
      if (startField != 0 && k == startField) {
        target = &event.startMs;
      } else if (endField != 0 && k == endField) {
        target = &event.endMs;
      }
      if (target != nullptr) {
        if (LooksLikeTime(column)) {
          *target = ParseAssTime(column);
        } else {
          AppendCueText(event.text, kNotATime);
          AppendCueText(event.text, column);
        }
      }
      p = comma + 1;
      // Stops at the comma before the text, so commas inside the text survive: with textField 3
      // the loop ends at k = 2 and "Hello, world" stays whole.
      if (k + 1 == textField) break;
    }
  }
  std::string_view textPart = rest.substr(p);
  if (!textPart.empty()) AppendCueText(event.text, StripAssOverrides(textPart));
  // A line without times, such as a section header after the events, ends here.
  if (event.startMs == 0 && event.endMs == 0) return std::nullopt;
  return event;
}

// "1:02:03.45" gives 3723 s and 45 hundredths, so 3723450 ms. A second hour digit moves the later
// parts one byte on: "10:02:03.45" gives 36123450. The sum is 64-bit and clamped at the end.
int32_t FormatAssStream::ParseAssTime(std::string_view column) {
  const size_t wide = column.size() > 1 && column[1] != ':' && HasTwoDigitHours(column) ? 1 : 0;
  int64_t hours = PartAt(column, 0, 1 + wide);
  int64_t minutes = PartAt(column, 2 + wide, 2);
  int64_t seconds = PartAt(column, 5 + wide, 2);
  int64_t hundredths = PartAt(column, 8 + wide, 2);
  return ClampToInt32(((hours * 60 + minutes) * 60 + seconds) * 1000 + hundredths * 10);
}

std::string FormatAssStream::StripAssOverrides(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int64_t depth = 0;     // wide enough for any line of stray braces
  bool drawing = false;  // {\p1} ... {\p0}: vector drawing commands, not text
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // Stepping by whole characters keeps a trail byte that equals a brace or a backslash from
    // being taken for markup.
    size_t len = MultibyteCharLength(text, i);
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (depth != 0) {
      // Dropped, whole character; \p followed by a number switches drawing.
      if (c == '\\' && i + 2 < text.size() && text[i + 1] == 'p' && IsDigit(text[i + 2])) {
        // The digit test keeps \pos from counting as a drawing switch.
        drawing = ParseLeadingInt(text.substr(i + 2)) != 0;
        len = 2;
      }
    } else if (drawing) {
      // A drawing's commands draw no text.
    } else if (c == '\\') {
      if (i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
        out.push_back('\n');
        len = 2;
      } else if (i + 1 < text.size() && text[i + 1] == 'h') {
        out.push_back(' ');  // the hard space
        len = 2;
      }
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace zorvex
