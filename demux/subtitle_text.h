// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the dialogue text of an embedded subtitle begins, and its UTF-16 form.
//
// `ass` is the event line FFmpeg's subtitle decoder leaves in a rectangle
// (UTF-8, NUL-terminated). Three shapes are recognised:
//   FFmpeg packet form  ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text
//                       with integer margins (what libavcodec 59 text decoders write);
//   event line          Dialogue: Layer,Start,End,Style,Name,0000,0000,0000,Effect,Text
//                       with four-character or plain integer margins;
//   legacy NTP lines    the text begins four characters after "NTP".
// Any other line: after skipping up to four commas, the text begins after
// the next comma (the separator is not text), or right there when no comma
// is left.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>

namespace zorvex {

// Units of the wide-text buffer the embedded-subtitle path converts into.
inline constexpr size_t kDialogueTextUnits = 1024;

// Returns the address inside `ass` where the text begins (never null for a
// non-null `ass`; may point at the terminator).
const char* FindDialogueTextStart(const char* ass);

// Converts the dialogue text of `ass` to UTF-16 into out[0 .. capacity) (not
// terminated) and returns its length in units. Returns 0, leaving `out`
// unspecified, when the text is empty or does not fit: a cut text is never
// returned.
size_t FindDialogueText(const char* ass, char16_t* out, size_t capacity);

}  // namespace zorvex
