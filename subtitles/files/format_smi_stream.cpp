#include "subtitles/files/format_smi_stream.h"

#include <cstdint>

namespace zorvex {

FormatSmiStream::FormatSmiStream(std::u16string filePath)
    : SubtitleStream(std::move(filePath)),
      bodyEnd("</body>"),
      syncTag("<sync"),
      startAttr("start=") {}

FormatSmiStream::~FormatSmiStream() { Close(); }

void FormatSmiStream::Close() { file.Close(); }

bool FormatSmiStream::Open() {
  if (!OpenFile()) return false;
  fileSize = file.EndPosition();
  file.Seek(0);
  RewindToText();
  FindNextSync(lastStartMs);
  return true;
}

void FormatSmiStream::FoldToLower(std::string& line) {
  for (size_t i = 0; i < line.size(); i += MultibyteCharLength(line, i)) {
    if (line[i] >= 'A' && line[i] <= 'Z') line[i] = static_cast<char>(line[i] - 'A' + 'a');
  }
}

bool FormatSmiStream::FindNextSync(int32_t& start) {
  pendingText.clear();
  if (file.Exhausted()) return false;
  std::string line;
  for (;;) {
    line.clear();
    ReadLine(line);
    FoldToLower(line);
    if (line.find(bodyEnd) != std::string::npos) return false;
    if (line.find(syncTag) != std::string::npos) {
      size_t attr = line.find(startAttr);
      size_t from = attr != std::string::npos ? attr + startAttr.size() : syncTag.size();
      start = ParseLeadingInt(std::string_view(line).substr(from));
      return true;
    }
    pendingText += line;
    if (file.Exhausted()) return false;
  }
}

bool FormatSmiStream::NextCue(SubtitleCue& cue, bool& atEnd) {
  int32_t nextStart = 0;
  if (!FindNextSync(nextStart)) {
    atEnd = true;
    return false;
  }
  cue.startMs = lastStartMs;
  cue.text = pendingText;
  cue.endMs = nextStart;
  lastStartMs = nextStart;
  return true;
}

void FormatSmiStream::Seek(int32_t timeMs) {
  if (timeMs == 0) {
    file.Clear();
    RewindToText();
    FindNextSync(lastStartMs);
    return;
  }
  uint32_t lo = 0;
  uint32_t hi = fileSize;
  int32_t bestStart = 0;
  uint32_t bestOffset = 0;
  for (;;) {
    uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
    PositionAt(mid);
    SubtitleCue scratch;
    bool atEnd = false;
    if (!FindNextSync(lastStartMs) || !NextCue(scratch, atEnd)) return;
    int32_t s = scratch.startMs;
    if (s > timeMs) {
      hi = mid;
    } else {
      if (s > bestStart) {
        bestStart = s;
        bestOffset = mid;
      }
      lo = mid;
    }
    if (s <= timeMs && int64_t{timeMs} - s < 10000) return;
    if (hi - lo < 5) {
      PositionAt(bestOffset);
      FindNextSync(lastStartMs);
      return;
    }
  }
}

}  // namespace zorvex
