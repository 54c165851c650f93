// SPDX-License-Identifier: LGPL-2.1-or-later
// The text engine behind the subtitle rasteriser: heavy white monochrome text
// with FreeType, shaped with HarfBuzz, fonts chosen through fontconfig.
//
// Face: fontconfig's best match for the subtitle family, then "Noto Sans CJK
// SC", asked with lang=zh-cn and weight black; the file is chosen once per
// process. A face lighter than black is emboldened. A line holding a Latin,
// Greek or Cyrillic letter the CJK face lacks (ą ł ş ı ά) draws all its
// letters of those alphabets in "Noto Sans", sized to the CJK face's
// x-height, so the line keeps one face and one size. Other characters the
// face lacks (Thai, Indic scripts) come from fontconfig's per-character
// fallback. One line is exactly
// `lineHeight` rows: the face's ascender plus descender is sized to it.
//
// Threads: every function may be called from any thread at any time. The
// faces and their FreeType/HarfBuzz state are cached for the process and held
// under one engine mutex for the whole of a call, so two drawing threads take
// turns. The engine is never destroyed, so a detached worker still drawing at
// exit touches nothing freed.
//
// Text is UTF-16; CR, LF and CR LF break lines (a break that ends the text
// adds no line). `lineHeight` must be > 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvex {

inline constexpr uint32_t kTextColour = 0x00FFFFFF;  // as drawn; alpha byte 0

struct TextExtent {
  int width = 0;
  int height = 0;
};

// 32-bit pixels, rows bottom-up: picture row y is pixels[(height - 1 - y) * width].
struct PixelBuffer {
  uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Edges in picture rows and columns, top-down; right and bottom exclusive.
struct TextBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Size of the text unwrapped: the widest line by the number of lines times
// lineHeight. Empty text measures 0 x 0.
TextExtent MeasureText(std::u16string_view text, int lineHeight);

// The rows DrawTextInBox fills for text in a box `width` wide (> 0): each
// line its wrapped rows, an empty line one, a break that ends the text none.
int64_t CountDrawnRows(std::u16string_view text, int lineHeight, int width);

// Draws the text into `box`: every line centred, lines wider than the box
// wrapped at spaces or between CJK characters, a word wider than the box
// broken between characters. Each drawn line first clears its cells to 0 (an
// opaque black background), then sets text pixels to kTextColour. Nothing is
// written outside the box or the buffer.
void DrawTextInBox(const PixelBuffer& target, const TextBox& box, std::u16string_view text,
                   int lineHeight);

// Closes the cached faces; the next call opens them again. The chosen font
// files stay chosen. Lets a caller measure drawing without the face cache.
void ReleaseCachedFaces();

// True when every character of text (line breaks aside) has a glyph in the
// primary face or in a fallback face: nothing would draw as a missing-glyph box.
bool CanDrawAll(std::u16string_view text);

// The glyphs the shaper gives as .notdef (id 0, an empty box) for text.
int64_t CountMissingGlyphs(std::u16string_view text, int lineHeight);

// File of the primary face, empty when fontconfig found none.
std::string PrimaryFontFile();

}  // namespace zorvex
