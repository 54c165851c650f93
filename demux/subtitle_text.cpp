// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/subtitle_text.h"

#include <cstring>
#include <string>

#include "runtime/text_codec.h"

namespace zorvex {
namespace {

// Indexing past the terminator of the line never sees a comma.
bool CommaAt(const char* s, size_t len, size_t i) { return i < len && s[i] == ','; }

// Address just after the first comma of s, or null when s holds none.
const char* AfterComma(const char* s) {
  const char* c = std::strchr(s, ',');
  return c == nullptr ? nullptr : c + 1;
}

// True when s (null allowed) starts with an optionally signed decimal integer ended by a comma.
bool IntegerField(const char* s) {
  if (s == nullptr) return false;
  if (*s == '-' || *s == '+') ++s;
  if (*s < '0' || *s > '9') return false;
  while (*s >= '0' && *s <= '9') ++s;
  return *s == ',';
}

// Moves past `count` commas; null when the line runs out first.
const char* SkipFields(const char* s, int count) {
  for (int i = 0; i < count && s != nullptr; ++i) s = AfterComma(s);
  return s;
}

// ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text: the two
// leading integers tell it apart from an event line ("Dialogue: 0,0:00:...").
const char* PacketFormText(const char* ass) {
  for (int field : {0, 1, 4, 5, 6}) {
    if (!IntegerField(SkipFields(ass, field))) return nullptr;
  }
  return SkipFields(ass, 8);
}

}  // namespace

const char* FindDialogueTextStart(const char* ass) {
  if (const char* text = PacketFormText(ass)) return text;

  const char* p = ass;
  for (int i = 0; i < 4; ++i) {
    if (const char* next = AfterComma(p)) p = next;
  }
  const size_t plen = std::strlen(p);
  const char* comma = std::strchr(p, ',');
  const char* q = comma != nullptr ? comma : p;
  const size_t qlen = std::strlen(q);
  const bool marginPattern = (CommaAt(q, qlen, 5) && CommaAt(q, qlen, 10)) ||
                             (CommaAt(p, plen, 0) && CommaAt(p, plen, 5) && CommaAt(p, plen, 10));

  // A bare "NTP" at the end has no text: the terminator, never past it.
  if (std::strncmp(p, "NTP", 3) == 0 && !CommaAt(p, plen, 8)) return p + (plen < 4 ? plen : 4);
  if (marginPattern) {
    for (int i = 0; i < 5; ++i) {
      const char* next = AfterComma(p);
      if (next == nullptr) break;
      p = next;
    }
    return p;
  }
  // Event line whose margins are plain integers ("...,Default,,0,0,0,,Text"):
  // p is at the name field.
  if (const char* marginL = AfterComma(p); marginL != nullptr && IntegerField(marginL) &&
                                           IntegerField(SkipFields(marginL, 1)) &&
                                           IntegerField(SkipFields(marginL, 2))) {
    if (const char* text = SkipFields(marginL, 4)) return text;
  }
  // Neither shape: the comma in front of the field is a separator, not text.
  return q == comma ? q + 1 : q;
}

size_t FindDialogueText(const char* ass, char16_t* out, size_t capacity) {
  if (ass == nullptr) return 0;
  const std::u16string text = Utf8ToUtf16(FindDialogueTextStart(ass));
  if (text.empty() || text.size() > capacity) return 0;
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  return text.size();
}

}  // namespace zorvex
