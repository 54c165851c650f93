// SAMI reader: every line is folded to lower case; a line holding "<sync"
// gives a time, and the lines between two such lines are the text shown from
// the first time to the second. The text keeps its tags and entities.
#pragma once

#include <string>

#include "subtitles/files/subtitle_stream.h"

namespace zorvex {

class FormatSmiStream : public SubtitleStream {
 public:
  explicit FormatSmiStream(std::u16string path);
  ~FormatSmiStream() override;

  void Close() override;
  bool NextCue(SubtitleCue& cue, bool& atEnd) override;
  // Bisects over byte offsets; 0 returns to the start of the text.
  void Seek(int32_t timeMs) override;
  // Also reads up to the first sync line, whose time opens the first cue.
  bool Open() override;

  // ASCII A-Z to a-z; a multibyte character is stepped over whole.
  static void FoldToLower(std::string& line);

 private:
  // Gathers the lines up to the next sync line into pendingText and reads its
  // start time. False when "</body>" or the end of the file comes first.
  bool FindNextSync(int32_t& start);

  std::string bodyEnd;
  std::string syncTag;
  std::string startAttr;
  std::string pendingText;
  int32_t lastStartMs = 0;
  uint32_t fileSize = 0;
};

}  // namespace zorvex
