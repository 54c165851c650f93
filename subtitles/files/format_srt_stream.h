// SubRip reader: blocks of an index line, a time line and text lines, each
// ended by a line that is empty once its tags are stripped, or by the end of
// the file. Files written by hand often miss the blank line between blocks:
// a time line met among the text lines starts the next block, and a line of
// digits right before it is that block's index, not text.
#pragma once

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

  // Drops CR, LF and the SubRip tags <b> <i> <u>, their closing forms and
  // <font ...>...</font>, by the fixed byte counts of the format's tags.
  static std::string StripSrtTags(std::string_view line);
  static bool IsAllDigits(std::string_view text);
  // Drops "{\...}" override blocks (an ASS habit many SubRip files share);
  // braces without a backslash after the '{', or without a closing '}',
  // are text. Steps over multibyte characters whole.
  static std::string StripOverrideBlocks(std::string_view text);
  // "%d:%d:%d%[,.:]%d --> %d:%d:%d%[,.:]%d" with the byte-position checks.
  static bool ParseTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs);

 private:
  // Seeks start afresh: nothing carried over.
  void Reposition(uint32_t offset);

  uint32_t fileSize = 0;
  // A time line that ended the previous cue opens the next one.
  bool carried = false;
  int32_t carriedStartMs = 0;
  int32_t carriedEndMs = 0;
};

}  // namespace zorvex
