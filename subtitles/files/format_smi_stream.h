// SPDX-License-Identifier: LGPL-2.1-or-later
// SAMI reader: a sync tag ("<SYNC Start=1000>") gives a time, and the text
// between two sync tags is the cue shown from the first time to the second.
// Tags are searched in a lower-cased copy; the text keeps the file's case.
// The cue text is read the way HTML is: line ends and runs of blanks are one
// space, <br> breaks the line, &nbsp; &amp; &lt; &gt; &quot; and numeric
// references (&#39; &#x27;) become their characters, other tags go, and of
// several language classes (<P Class=KRCC>, <P Class=ENCC>) only the cue's
// first is kept. The start may be quoted (Start="1000"); "</body>" ends the
// cues, after the syncs before it on its own line.
#pragma once

#include <string>
#include <string_view>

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
  // Also reads up to the first sync tag, whose time opens the first cue.
  bool Open() override;

  // ASCII A-Z to a-z; a multibyte character is stepped over whole.
  static void FoldToLower(std::string& line);
  // The raw text between two sync tags as it is shown (see above). A text of
  // nothing but blanks and no-break spaces is empty.
  static std::string CueTextOf(std::string_view raw);

 private:
  // Gathers the text up to the next sync tag into pendingText and reads its
  // start time; what follows the tag on its line is kept for the next cue.
  // False when a line holding "</body>", or the end of the file, comes first.
  bool FindNextSync(int32_t& start);
  // The start time of a folded sync tag: the number after "start", '=' and
  // an optional quote (blanks allowed around '='); without one, the number
  // after the tag's first five bytes.
  static int32_t StartOf(std::string_view tag);
  void Reposition(uint32_t offset);

  std::string bodyEnd;
  std::string syncTag;
  std::string startAttr;
  std::string pendingText;
  std::string lineRest;  // the rest of the line after the last sync tag read
  bool bodyEnded = false;  // "</body>" read: no line after it counts
  int32_t lastStartMs = 0;
  uint32_t fileSize = 0;
};

}  // namespace zorvex
