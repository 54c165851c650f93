// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/format_srt_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "runtime/log.h"

namespace zorvex {

namespace {

// Turns the lines of a file into timed cues with a three-state machine that NextCue runs. NextLine
// feeds it, taking lines from `ahead` before the file, and BlankEndsCue fills that queue when it
// has to look past blank lines. A time line that cuts a cue short is kept in the carried fields,
// and the next NextCue starts from it. Those fields and the queue belong to the current file
// position, so whatever moves the position has to clear them.
enum class SrtState { ExpectIndex, ExpectTime, InText };

// The formatted input of the time line, one directive at a time. Integers
// saturate at the int32 range, so a 20-digit field is a large time, not
// undefined behaviour.
class TimeScanner {
 public:
  explicit TimeScanner(std::string_view text) : s(text) {}

  // Leaves value untouched when no digit follows, though blanks and a sign may already be
  // consumed.
  bool Int(int64_t& value) {
    SkipSpace();
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t first = i;
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Capping at every digit keeps v * 10 + 9 far inside int64. The cap is 2^31 rather than 2^31
      // - 1 so that a negative field can still reach the lowest int32.
      v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t{1} << 31);
    }
    if (i == first) return false;
    value = std::clamp<int64_t>(negative ? -v : v, std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
    return true;
  }

  // On a mismatch nothing is consumed. Since i never passes the end of s, substr cannot throw; at
  // the end it gives an empty view, which matches no separator.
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
  // Fields are not held to clock ranges: 0:90:00,000 gives 5400000 ms. The last field is a plain
  // count of milliseconds. Saturated fields still fit the int64 sum, and only the total is
  // clamped.
  ms = ClampToInt32(((h * 60 + m) * 60 + sec) * 1000 + frac);
  return true;
}

}  // namespace

FormatSrtStream::FormatSrtStream(std::u16string filePath) : SubtitleStream(std::move(filePath)) {}

FormatSrtStream::~FormatSrtStream() { Close(); }

void FormatSrtStream::Close() { file.Close(); }

bool FormatSrtStream::Open() {
  if (!OpenFile()) return false;
  // Seek uses this size as the upper bound of its bisection.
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
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '<') {
      // <b> <i> <u> <s> <font ...> <br>, their closing forms, any case.
      size_t j = i + 1;
      const bool closing = j < line.size() && line[j] == '/';
      if (closing) ++j;
      // Reading stops at five letters, one more than the longest known name, so "fonts" fails to
      // match "font" without the whole word being collected.
      std::string name;
      while (j < line.size() && name.size() < 5 &&
             ((line[j] >= 'a' && line[j] <= 'z') || (line[j] >= 'A' && line[j] <= 'Z'))) {
        name.push_back(static_cast<char>(line[j] | 0x20));
        ++j;
      }
      const bool known =
          name == "b" || name == "i" || name == "u" || name == "s" || name == "font" || name == "br";
      // The name must end here, so "<i3" or "<b" at the end of the line stays text.
      const bool nameEnds = j < line.size() && (line[j] == '>' || line[j] == ' ' ||
                                                line[j] == '\t' || line[j] == '/');
      const size_t close = line.find('>', j);
      if (known && nameEnds && close != std::string_view::npos) {
        if (name == "br" && !closing) out.push_back('\n');
        // Attributes go with the tag, as everything up to the '>' is skipped. If any test failed,
        // only the '<' is copied and scanning resumes right after it.
        i = close + 1;
        continue;
      }
    }
    const size_t len = MultibyteCharLength(line, i);
    out.append(line.substr(i, len));
    i += len;
  }
  return out;
}

std::string FormatSrtStream::StripOverrideBlocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The bytes of '{', '\' and '}' also occur as the second byte of two-byte characters. Both
    // loops therefore step by whole characters, or such a byte could open or close a block.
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

// Both outputs are written only on success. NextCue depends on this, because it tries every text
// line against the carried times. Whatever follows the second time on the line is ignored.
bool FormatSrtStream::ParseTimeLine(std::string_view line, int32_t& startMs, int32_t& endMs) {
  TimeScanner scan(line);
  int32_t start = 0, end = 0;
  if (!ScanHalf(scan, start)) return false;
  scan.SkipSpace();
  if (!scan.Literal("-->")) return false;
  scan.SkipSpace();
  if (!ScanHalf(scan, end)) return false;
  startMs = std::max(start, 0);  // a negative start shows from the beginning
  endMs = end;
  return true;
}

bool FormatSrtStream::IsBlankLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

bool FormatSrtStream::NextLine(std::string& line) {
  line.clear();
  if (!ahead.empty()) {
    line = std::move(ahead.front());
    ahead.pop_front();
    return true;
  }
  return !file.Exhausted() && ReadLine(line);
}

bool FormatSrtStream::BlankEndsCue() {
  // Read on past the blank lines: the cue ends where a block starts (a time
  // line, or an index line with a time line after it) or the file ends.
  // Lines already read ahead come first.
  size_t seen = 0;
  // Walks the queue by index without removing anything and reads from the file once the queue runs
  // out, so NextLine later sees the same lines in the same order.
  auto peek = [&](std::string& out) {
    if (seen < ahead.size()) {
      out = ahead[seen++];
      return true;
    }
    std::string more;
    if (!NextLineRaw(more)) return false;
    ahead.push_back(more);
    seen = ahead.size();
    out = std::move(more);
    return true;
  };
  std::string next;
  bool textFollows = false;
  int32_t s = 0, e = 0;
  while (peek(next)) {
    if (IsBlankLine(next)) continue;
    textFollows = true;
    // The blank lines stay queued here; NextCue passes over them while it expects an index.
    if (ParseTimeLine(next, s, e)) return true;
    if (!IsAllDigits(TrimRight(StripSrtTags(next)))) break;
    // A number is an index only if a time line comes next. With "A", blank, "42", "B" the loop
    // breaks, and the cue becomes "A", "42", "B" on three lines. A number that ends the file
    // closes the cue and is dropped later.
    if (!peek(next) || ParseTimeLine(next, s, e)) return true;
    break;
  }
  if (!textFollows) return true;  // only blanks to the end
  // Text goes on after the blank lines, which are dropped.
  std::deque<std::string> kept;
  for (size_t i = 0; i < ahead.size(); ++i) {
    // Only blank lines already examined go. Those beyond `seen` have not been judged yet and must
    // stay for a later call.
    if (i >= seen || !IsBlankLine(ahead[i])) kept.push_back(std::move(ahead[i]));
  }
  ahead.swap(kept);
  return false;
}

bool FormatSrtStream::NextLineRaw(std::string& line) {
  line.clear();
  return !file.Exhausted() && ReadLine(line);
}

bool FormatSrtStream::NextCue(SubtitleCue& cue, bool& atEnd) {
  SrtState state = SrtState::ExpectIndex;
  // The block's time line was consumed by the previous call, so reading starts directly at its
  // text.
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
    // The line break is put before a line, not after it, so a cue has none at either end from
    // here.
    if (!cue.text.empty()) AppendCueText(cue.text, "\n");
    AppendCueText(cue.text, text);
  };
  auto releaseHeld = [&] {
    if (holding && !held.empty()) appendLine(held);
    holding = false;
  };
  std::string line;
  for (;;) {
    if (!NextLine(line)) {
      if (state == SrtState::InText) {
        releaseHeld();
        // atEnd stays unset for this last cue; the next call finds no line and reports the end.
        return true;
      }
      atEnd = true;
      return false;
    }
    switch (state) {
      case SrtState::ExpectIndex:
        cue.text.clear();
        if (IsAllDigits(TrimRight(StripSrtTags(line)))) {
          state = SrtState::ExpectTime;
        } else if (ParseTimeLine(line, cue.startMs, cue.endMs)) {
          state = SrtState::InText;  // a block without its index line
        }
        break;
      case SrtState::ExpectTime:
        // The failing line is not tried again as an index. For "1", "2", time line: "2" sends the
        // state back, and the time line is then accepted without an index.
        state =
            ParseTimeLine(line, cue.startMs, cue.endMs) ? SrtState::InText : SrtState::ExpectIndex;
        break;
      case SrtState::InText: {
        // Tested before all else, so a block glued to the previous text is recognised. After "Hi"
        // and "2", the line "00:00:05,000 --> 00:00:06,000" returns "Hi" and carries 5000 and
        // 6000; the held "2" is discarded with the locals.
        if (ParseTimeLine(line, carriedStartMs, carriedEndMs)) {
          carried = true;  // a held line of digits was this block's index
          return true;
        }
        if (IsBlankLine(line)) {
          releaseHeld();
          if (BlankEndsCue()) return true;
          break;
        }
        const std::string text = StripSrtTags(line);
        if (text.empty()) {
          releaseHeld();
          return true;
        }
        releaseHeld();
        // A line holding nothing but override blocks adds no line, and unlike a line of bare tags
        // it does not end the cue, since the test above looks at the text before they are removed.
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
  ahead.clear();
}

void FormatSrtStream::Seek(int32_t timeMs) {
  carried = false;
  ahead.clear();
  if (timeMs == 0) {
    // The stream ignores a seek while it is in the failed state, so the flags have to be cleared
    // first.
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
    // The offset may fall inside a line or a cue. NextCue starts by expecting an index and skips
    // ahead to the next block. The search relies on start times rising through the file.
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
      // The probe consumed the cue, so the position goes back to mid and the next NextCue finds it
      // again.
      Reposition(mid);
      return;
    }
    // A gap of one byte would make mid equal lo forever, so the search stops early and takes the
    // latest start seen that is not after timeMs.
    if (hi - lo < 5) {
      Reposition(bestOffset);
      return;
    }
  }
}

}  // namespace zorvex
