// SPDX-License-Identifier: LGPL-2.1-or-later
// ASS/SSA reader: only the [Events] section is used, through its Format:
// line (which columns hold the start, the end and the text) and one event per
// line after it. Override blocks are removed from the text; Comment: lines
// are not events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "subtitles/files/subtitle_stream.h"

namespace zorvex {

class FormatAssStream : public SubtitleStream {
 public:
  explicit FormatAssStream(std::u16string path);
  ~FormatAssStream() override;

  void Close() override;
  // false without atEnd for a line that is no event; the caller calls again.
  bool NextCue(SubtitleCue& cue, bool& atEnd) override;
  // No effect: this reader keeps no index of its events.
  void Seek(int32_t timeMs) override;
  // Reads up to the Format: line of [Events] that names all three columns.
  // False only when the file is not open.
  bool Open() override;

  // Column indexes; 0 means not found (column 0 never serves).
  uint32_t StartField() const { return startField; }
  uint32_t EndField() const { return endField; }
  uint32_t TextField() const { return textField; }

  // h:mm:ss.cc (or hh:mm:ss.cc) by fixed byte positions. A part lying past
  // the end of a short column reads as 0; nothing beyond the column is read.
  static int32_t ParseAssTime(std::string_view column);
  // Drops {...} blocks (depth may go negative on a stray '}'), turns \N and
  // \n into LF and \h into a space, drops any other backslash alone, and
  // drops the commands of a drawing ({\p1} up to {\p0}).
  static std::string StripAssOverrides(std::string_view text);

 private:
  void ReadFormatLine(std::string_view line);
  std::optional<SubtitleCue> ParseEvent();

  uint32_t startField = 0;
  uint32_t endField = 0;
  uint32_t textField = 0;
};

}  // namespace zorvex
