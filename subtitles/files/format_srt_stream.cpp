#include "subtitles/files/format_srt_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "runtime/log.h"

namespace zorvex {

namespace {

enum class SrtState { ExpectIndex, ExpectTime, InText };

// The formatted input of the time line, one directive at a time. Integers
// saturate at the int32 range, so a 20-digit field is a large time, not
// undefined behaviour.
class TimeScanner {
 public:
  explicit TimeScanner(std::string_view text) : s(text) {}

  bool Int(int64_t& value) {
    SkipSpace();
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t first = i;
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{1} << 31);
    }
    if (i == first) return false;
    value = std::clamp<int64_t>(negative ? -v : v, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    return true;
  }

  bool Literal(std::string_view lit) {
    if (s.substr(i, lit.size()) != lit) return false;
    i += lit.size();
    return true;
  }

  // %[,.:] into a field of three characters: a fourth separator is left in
  // the input, where the next %d refuses it.
  bool Separators() {
    size_t n = 0;
    while (n < 3 && i < s.size() && (s[i] == ',' || s[i] == '.' || s[i] == ':')) {
      ++i;
      ++n;
    }
    return n > 0;
  }

  void SkipSpace() {
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  }

 private:
  std::string_view s;
  size_t i = 0;
};

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ScanHalf(TimeScanner& scan, int32_t& ms) {
  int64_t h = 0, m = 0, sec = 0, frac = 0;
  if (!scan.Int(h) || !scan.Literal(":") || !scan.Int(m) || !scan.Literal(":") || !scan.Int(sec) ||
      !scan.Separators() || !scan.Int(frac)) {
    return false;
  }
  ms = ClampToInt32(((h * 60 + m) * 60 + sec) * 1000 + frac);
  return true;
}

}  // namespace

FormatSrtStream::FormatSrtStream(std::u16string filePath) : SubtitleStream(std::move(filePath)) {}

FormatSrtStream::~FormatSrtStream() { Close(); }

void FormatSrtStream::Close() { file.Close(); }

bool FormatSrtStream::Open() {
  if (!OpenFile()) return false;
  fileSize = file.EndPosition();
  file.Seek(0);
  RewindToText();
  return true;
}

bool FormatSrtStream::IsAllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string FormatSrtStream::StripSrtTags(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool copying = true;
  size_t i = 0;
  auto isBiu = [](char c) { return c == 'b' || c == 'i' || c == 'u'; };
  auto next = [&](size_t k) { return i + k < line.size() ? line[i + k] : '\0'; };
  auto drop = [&](size_t n) { i = std::min(line.size(), i + n); };
  while (i < line.size()) {
    char c = line[i];
    if (c == '\r' || c == '\n') {
      ++i;
    } else if (c == '>' && !copying) {
      copying = true;
      ++i;
    } else if (c == '<' && i + 1 < line.size() && isBiu(next(1))) {
      drop(3);
    } else if (c == '<' && next(1) == '/' && i + 2 < line.size() && isBiu(next(2))) {
      drop(4);
    } else if (c == '<' && line.substr(i + 1, 5) == "/font") {
      drop(7);
    } else if (c == '<' && line.substr(i + 1, 4) == "font") {
      drop(10);
      copying = false;
    } else {
      if (copying) out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string FormatSrtStream::StripOverrideBlocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '\\') {
      size_t close = i + 1;
      while (close < text.size() && text[close] != '}') close += MultibyteCharLength(text, close);
      if (close < text.size()) {
        i = close + 1;
        continue;
      }
    }
    const size_t len = MultibyteCharLength(text, i);
    out.append(text, i, len);
    i += len;
  }
  return out;
}

bool FormatSrtStream::ParseTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs) {
  if (line.size() < 27) return false;
  if (line[2] != ':' && line[5] != ':' && line[8] != ',' && line[12] != ' ') return false;
  TimeScanner scan(line);
  int32_t start = 0, end = 0;
  if (!ScanHalf(scan, start)) return false;
  scan.SkipSpace();
  if (!scan.Literal("-->")) return false;
  scan.SkipSpace();
  if (!ScanHalf(scan, end)) return false;
  startMs = start;
  endMs = end;
  return true;
}

bool FormatSrtStream::NextCue(SubtitleCue& cue, bool& atEnd) {
  SrtState state = SrtState::ExpectIndex;
  if (carried) {
    carried = false;
    state = SrtState::InText;
    cue.text.clear();
    cue.startMs = carriedStartMs;
    cue.endMs = carriedEndMs;
  }
  // A text line of digits only: text, unless a time line follows it.
  std::string held;
  bool holding = false;
  auto appendLine = [&](std::string_view text) {
    if (!cue.text.empty()) AppendCueText(cue.text, "\n");
    AppendCueText(cue.text, text);
  };
  auto releaseHeld = [&] {
    if (holding && !held.empty()) appendLine(held);
    holding = false;
  };
  std::string line;
  for (;;) {
    line.clear();
    if (file.Exhausted() || !ReadLine(line)) {
      if (state == SrtState::InText) {
        releaseHeld();
        return true;
      }
      atEnd = true;
      return false;
    }
    switch (state) {
      case SrtState::ExpectIndex:
        cue.text.clear();
        if (IsAllDigits(TrimRight(StripSrtTags(line)))) state = SrtState::ExpectTime;
        break;
      case SrtState::ExpectTime:
        state =
            ParseTimeLine(line, cue.startMs, cue.endMs) ? SrtState::InText : SrtState::ExpectIndex;
        break;
      case SrtState::InText: {
        if (ParseTimeLine(line, carriedStartMs, carriedEndMs)) {
          carried = true;  // a held line of digits was this block's index
          return true;
        }
        const std::string text = StripSrtTags(line);
        if (text.empty()) {
          releaseHeld();
          return true;
        }
        releaseHeld();
        const std::string shown = StripOverrideBlocks(text);
        if (IsAllDigits(TrimRight(text))) {
          held = shown;
          holding = true;
        } else if (!shown.empty()) {
          appendLine(shown);
        }
        break;
      }
    }
  }
}

void FormatSrtStream::Reposition(uint32_t offset) {
  PositionAt(offset);
  carried = false;
}

void FormatSrtStream::Seek(int32_t timeMs) {
  carried = false;
  if (timeMs == 0) {
    file.Clear();
    RewindToText();
    return;
  }
  uint32_t lo = 0;
  uint32_t hi = fileSize;
  int32_t bestStart = 0;
  uint32_t bestOffset = 0;
  for (;;) {
    uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
    Reposition(mid);
    SubtitleCue scratch;
    bool atEnd = false;
    if (!NextCue(scratch, atEnd)) {
      if (atEnd) LogMessage(1, u"get next  shibai  EFOF");
      LogMessage(1, u"get next  shibai");
      return;
    }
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
    if (s <= timeMs && int64_t{timeMs} - s < 10000) {
      Reposition(mid);
      return;
    }
    if (hi - lo < 5) {
      Reposition(bestOffset);
      return;
    }
  }
}

}  // namespace zorvex
