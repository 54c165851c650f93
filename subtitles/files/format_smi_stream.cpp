// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/format_smi_stream.h"

#include <algorithm>
#include <cstdint>

#include "runtime/text_codec.h"

namespace zorvex {

namespace {

// The raw text of one cue, tags included, is bounded before it is read.
constexpr size_t kMaxRawCueBytes = 4 * kMaxCueTextBytes;

// Compared literally: isspace and isalpha depend on the locale and are undefined for negative char
// values, which bytes of multibyte text can have.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The name of the tag that starts at lower[i] ('<'), without '/' handling.
std::string_view TagName(std::string_view lower, size_t i, size_t close) {
  size_t end = i + 1;
  while (end < close && !IsBlank(lower[end]) && lower[end] != '>') ++end;
  std::string_view name = lower.substr(i + 1, end - i - 1);
  // "<br/>" thus gives "br" like "<br>", while a closing tag keeps its leading slash: "</p>" gives
  // "/p".
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

// The class of a <p ...> tag spanning lower[i, close); empty without one.
std::string_view ClassOf(std::string_view lower, size_t i, size_t close) {
  std::string_view tag = lower.substr(i, close - i);
  size_t at = tag.find("class=");
  if (at == std::string_view::npos) return {};
  // Six is the length of "class="; the value may be quoted or bare.
  size_t begin = at + 6;
  while (begin < tag.size() && (tag[begin] == '"' || tag[begin] == '\'')) ++begin;
  size_t end = begin;
  while (end < tag.size() && !IsBlank(tag[end]) && tag[end] != '"' && tag[end] != '\'') ++end;
  return tag.substr(begin, end - begin);
}

struct Entity {
  std::string_view name;  // lower case, with the ';'
  std::string_view text;  // GB18030
};
// U+00A0 in GB18030 is 81 30 84 32.
constexpr Entity kEntities[] = {
    {"&nbsp;", "\x81\x30\x84\x32"}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}};
constexpr std::string_view kNoBreakSpace = "\x81\x30\x84\x32";

}  // namespace

FormatSmiStream::FormatSmiStream(std::u16string filePath)
    : SubtitleStream(std::move(filePath)),
      bodyEnd("</body>"),
      syncTag("<sync"),
      startAttr("start=") {}

FormatSmiStream::~FormatSmiStream() { Close(); }

void FormatSmiStream::Close() { file.Close(); }

// Ends by consuming the first sync, so that lastStartMs holds the start of the cue the first
// NextCue returns. A file without a sync still opens. fileSize is the upper bound for the search
// in Seek.
bool FormatSmiStream::Open() {
  if (!OpenFile()) return false;
  fileSize = file.EndPosition();
  file.Seek(0);
  RewindToText();
  lineRest.clear();
  bodyEnded = false;
  FindNextSync(lastStartMs);
  return true;
}

// Steps by whole characters, since a trail byte may lie in A to Z and must not change. The length
// stays the same, so offsets found in the folded copy are valid in the original; FindNextSync and
// CueTextOf rely on that.
void FormatSmiStream::FoldToLower(std::string& line) {
  for (size_t i = 0; i < line.size(); i += MultibyteCharLength(line, i)) {
    if (line[i] >= 'A' && line[i] <= 'Z') line[i] = static_cast<char>(line[i] - 'A' + 'a');
  }
}

// The rest of the old line and the end-of-body mark belong to the old position; kept, they would
// feed stale text into the next search or end it early.
void FormatSmiStream::Reposition(uint32_t offset) {
  PositionAt(offset);
  lineRest.clear();
  bodyEnded = false;
}

// Collects the raw text up to the next sync tag in pendingText and returns that tag's time. What
// follows the tag on its line waits in lineRest for the next call. From "<SYNC Start=1000>Hi<SYNC
// Start=2000>" the first call gives 1000 and empty text, the second gives 2000 and "Hi". On false,
// start is unchanged.
bool FormatSmiStream::FindNextSync(int32_t& start) {
  pendingText.clear();
  std::string line;
  std::string lower;
  for (;;) {
    if (!lineRest.empty()) {
      line.swap(lineRest);
      lineRest.clear();
    } else {
      if (bodyEnded || file.Exhausted()) return false;
      line.clear();
      ReadLine(line);
      lower = line;
      FoldToLower(lower);
      const size_t end = lower.find(bodyEnd);
      if (end != std::string::npos) {
        // The syncs before it on its line still count.
        line.resize(end);
        bodyEnded = true;
      }
    }
    lower = line;
    FoldToLower(lower);
    const size_t sync = lower.find(syncTag);
    if (sync != std::string::npos) {
      AppendCueText(pendingText, std::string_view(line).substr(0, sync), kMaxRawCueBytes);
      const size_t close = lower.find('>', sync);
      // A tag without '>' on its line is taken up to the line's end, and nothing is left over.
      const std::string_view tag =
          std::string_view(lower).substr(sync, close == std::string::npos ? close : close - sync);
      start = StartOf(tag);
      if (close != std::string::npos) lineRest = line.substr(close + 1);
      return true;
    }
    AppendCueText(pendingText, line, kMaxRawCueBytes);
    AppendCueText(pendingText, "\n", kMaxRawCueBytes);  // a line end is white space
    if (bodyEnded || file.Exhausted()) return false;
  }
}

// Expects the folded tag. A "start" not followed by '=' is passed over and the search goes on.
int32_t FormatSmiStream::StartOf(std::string_view tag) {
  // "start=1000", also with blanks around '=' and the value quoted.
  for (size_t at = tag.find("start"); at != std::string_view::npos;
       at = tag.find("start", at + 1)) {
    size_t i = at + 5;
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) ++i;
    return ParseLeadingInt(tag.substr(i));
  }
  // No start attribute: the number is read right behind "<sync", five bytes long. The min keeps
  // substr within the tag.
  return ParseLeadingInt(tag.substr(std::min(tag.size(), size_t{5})));
}

// Works in three passes: tags and entities are decoded into text, white space is collapsed, and a
// result with nothing visible becomes empty. Tags and entity names are matched in the folded copy,
// while characters are copied from raw at the same index.
std::string FormatSmiStream::CueTextOf(std::string_view raw) {
  std::string lowerCopy(raw);
  FoldToLower(lowerCopy);
  const std::string_view lower(lowerCopy);

  // Every character as shown, with runs of white space still to collapse.
  std::string text;
  bool haveClass = false;
  std::string firstClass;
  size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    // A '<' is a tag only before a letter, '/' or '!' and with a '>' after it, so "a < b" stays
    // text.
    if (c == '<' && i + 1 < raw.size() &&
        (IsAsciiLetter(raw[i + 1]) || raw[i + 1] == '/' || raw[i + 1] == '!')) {
      const size_t close = lower.find('>', i);
      if (close != std::string_view::npos) {
        const std::string_view name = TagName(lower, i, close);
        if (name == "br") {
          text.push_back('\n');
        } else if (name == "p") {
          const std::string_view cls = ClassOf(lower, i, close);
          if (!haveClass) {
            haveClass = true;
            firstClass = cls;
          } else if (cls != firstClass) {
            break;  // another language: the cue's first one is shown
          }
          text.push_back(' ');
        } else if (name == "/p") {
          text.push_back(' ');
        }
        i = close + 1;
        continue;
      }
    }
    if (c == '&' && i + 2 < raw.size() && raw[i + 1] == '#') {
      // &#39; &#x27;: the character by its number.
      size_t j = i + 2;
      const bool hex = j < raw.size() && (raw[j] == 'x' || raw[j] == 'X');
      if (hex) ++j;
      uint32_t code = 0;
      const size_t digits = j;
      // Eight digits, even hexadecimal ones, fit in 32 bits, so code cannot overflow. A longer
      // number fails the ';' test below and is shown as written.
      while (j < raw.size() && j - digits < 8) {
        const char d = raw[j];
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        ++j;
      }
      if (j > digits && j < raw.size() && raw[j] == ';' && code > 0 && code <= 0x10FFFF &&
          (code < 0xD800 || code > 0xDFFF)) {
        std::u16string units;
        // Above U+FFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives
        // D83D and DE00.
        if (code >= 0x10000) {
          units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
          units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
          units.push_back(static_cast<char16_t>(code));
        }
        const std::string ch = Utf16ToAnsi(units);
        // A line end written as a number, such as &#10;, is white space too; only a br tag breaks
        // the line.
        if (IsBlank(ch[0]) && ch.size() == 1) {
          text.push_back(' ');
        } else {
          text.append(ch);
        }
        i = j + 1;
        continue;
      }
    }
    if (c == '&') {
      bool matched = false;
      for (const Entity& e : kEntities) {
        if (lower.substr(i, e.name.size()) == e.name) {
          text.append(e.text);
          i += e.name.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    if (IsBlank(c)) {
      text.push_back(' ');
      ++i;
      continue;
    }
    const size_t len = MultibyteCharLength(raw, i);
    text.append(raw, i, len);
    i += len;
  }

  // Collapse blanks: none at either end or around a line break.
  std::string out;
  // Spaces are held back until a visible character follows, so "Hi  there \n you" with a real line
  // break becomes "Hi there", break, "you". Going byte by byte is fine, as neither a space nor a
  // line feed occurs inside a GB18030 character.
  bool pendingSpace = false;
  for (char c : text) {
    if (c == ' ') {
      pendingSpace = true;
      continue;
    }
    if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.push_back('\n');
      pendingSpace = false;
      continue;
    }
    if (pendingSpace && !out.empty() && out.back() != '\n') out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  size_t begin = out.find_first_not_of('\n');
  if (begin == std::string::npos) return {};
  size_t end = out.find_last_not_of('\n');
  out = out.substr(begin, end - begin + 1);

  // Nothing but no-break spaces and breaks: a cue that clears the screen.
  bool visible = false;
  for (size_t k = 0; k < out.size() && !visible;) {
    if (out.compare(k, kNoBreakSpace.size(), kNoBreakSpace) == 0) {
      k += kNoBreakSpace.size();
    } else if (out[k] == '\n' || out[k] == ' ') {
      ++k;
    } else {
      visible = true;
    }
  }
  if (!visible) return {};
  std::string capped;
  AppendCueText(capped, out);
  return capped;
}

// Runs one sync behind the reader: the next sync ends the cue that lastStartMs began. With syncs
// at 1000 and 2000 the cue runs from 1000 to 2000, and 2000 is kept for the next call. A cue with
// empty text is returned as well.
bool FormatSmiStream::NextCue(SubtitleCue& cue, bool& atEnd) {
  int32_t nextStart = 0;
  if (!FindNextSync(nextStart)) {
    atEnd = true;
    return false;
  }
  cue.startMs = lastStartMs;
  cue.text = CueTextOf(pendingText);
  cue.endMs = nextStart;
  lastStartMs = nextStart;
  return true;
}

// Time 0 restores the state Open leaves. Other times are found by halving the byte range, which
// relies on sync times rising through the file.
void FormatSmiStream::Seek(int32_t timeMs) {
  if (timeMs == 0) {
    file.Clear();
    RewindToText();
    lineRest.clear();
    bodyEnded = false;
    FindNextSync(lastStartMs);
    return;
  }
  uint32_t lo = 0;
  uint32_t hi = fileSize;
  int32_t bestStart = 0;
  uint32_t bestOffset = 0;
  for (;;) {
    // Added in 64 bits, as two offsets near 3 GB would overflow 32.
    uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
    Reposition(mid);
    SubtitleCue scratch;
    bool atEnd = false;
    // An offset may fall inside a cue, so the first sync only aligns the reader and the second
    // completes a cue whose start can be compared.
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
    // Near enough: for 60000 a cue starting from 50001 to 60000 ends the search, and reading goes
    // on after it.
    if (s <= timeMs && int64_t{timeMs} - s < 10000) return;
    // The range is used up, so reading restarts at the offset whose cue had the latest start not
    // after timeMs, or at 0 if none was found.
    if (hi - lo < 5) {
      Reposition(bestOffset);
      FindNextSync(lastStartMs);
      return;
    }
  }
}

}  // namespace zorvex
