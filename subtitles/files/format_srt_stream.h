// SPDX-License-Identifier: LGPL-2.1-or-later
// SubRip reader: blocks of an index line, a time line and text lines, each
// ended by a blank line before the next block, by a line that is empty once
// its tags are stripped, or by the end of the file. Files written by hand
// bend the format, and are read as meant:
//  - no blank line between blocks: a time line met among the text lines
//    starts the next block, and a line of digits right before it is that
//    block's index, not text;
//  - no index line: a time line where an index is expected starts a block;
//  - a blank line (or a line of blanks) inside the text: the cue goes on
//    unless a block starts after the blank lines; the blank lines are dropped;
//  - one-digit hours and short time lines; a negative start is 0;
//  - tags in any case; <br> is a line break.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "subtitles/files/subtitle_stream.h"

namespace zorvex {

class FormatSrtStream : public SubtitleStream {
 public:
  explicit FormatSrtStream(std::u16string path);
  ~FormatSrtStream() override;

  void Close() override;
  // The end of the file completes a block whose text has begun; a block
  // still missing its time line is dropped.
  bool NextCue(SubtitleCue& cue, bool& atEnd) override;
  // Bisects over byte offsets for a cue starting at most 10 s before timeMs;
  // 0 returns to the start of the text.
  void Seek(int32_t timeMs) override;
  bool Open() override;

  // Drops CR, LF and the tags <b> <i> <u> <s> <font ...>, their closing
  // forms, in any case; <br> (and <br/>) becomes LF. Anything else in angle
  // brackets is text.
  static std::string StripSrtTags(std::string_view line);
  static bool IsAllDigits(std::string_view text);
  // Drops "{\...}" override blocks (an ASS habit many SubRip files share);
  // braces without a backslash after the '{', or without a closing '}',
  // are text. Steps over multibyte characters whole.
  static std::string StripOverrideBlocks(std::string_view text);
  // "%d:%d:%d%[,.:]%d --> %d:%d:%d%[,.:]%d"; a negative start becomes 0.
  static bool ParseTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs);
  // Empty or only blanks.
  static bool IsBlankLine(std::string_view line);

 private:
  // Seeks start afresh: nothing carried over.
  void Reposition(uint32_t offset);
  // The next line: first those read ahead, then the file's. False at the end.
  bool NextLine(std::string& line);
  bool NextLineRaw(std::string& line);
  // After a blank line in a cue's text: whether the cue ends there. Lines
  // read to decide stay in `ahead`; blank lines inside the text are dropped.
  bool BlankEndsCue();

  uint32_t fileSize = 0;
  // A time line that ended the previous cue opens the next one.
  bool carried = false;
  std::deque<std::string> ahead;  // lines read ahead, not yet used
  int32_t carriedStartMs = 0;
  int32_t carriedEndMs = 0;
};

}  // namespace zorvex
