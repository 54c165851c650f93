// SubRip reader: blocks of an index line, a time line and text lines, each
// ended by a line that is empty once its tags are stripped.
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
  // A block cut short by the end of the file is dropped.
  bool NextCue(SubtitleCue& cue, bool& atEnd) override;
  // Bisects over byte offsets for a cue starting at most 10 s before timeMs;
  // 0 returns to the start of the text.
  void Seek(int32_t timeMs) override;
  bool Open() override;

  // Drops CR, LF and the SubRip tags <b> <i> <u>, their closing forms and
  // <font ...>...</font>, by the fixed byte counts of the format's tags.
  static std::string StripSrtTags(std::string_view line);
  static bool IsAllDigits(std::string_view text);
  // "%d:%d:%d%[,.:]%d --> %d:%d:%d%[,.:]%d" with the byte-position checks.
  static bool ParseTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs);

 private:
  uint32_t fileSize = 0;
};

}  // namespace zorvex
