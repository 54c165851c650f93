// SPDX-License-Identifier: LGPL-2.1-or-later
// Subtitle text to bitmaps, and bitmaps to overlay rectangles.
//
// The drawing functions lay text out with the text engine (text_engine.h):
// heavy white monochrome text, lines centred, wrapped to maxWidth. They keep
// nothing between calls and may run on the demuxer thread and the subtitle
// worker at the same time. Nothing is logged here.
#pragma once

#include <cstdint>
#include <memory>

#include "subtitles/presentation/overlay.h"

namespace zorvex {

inline constexpr int kDefaultSubtitleFontHeight = 60;
// Text past this many UTF-16 units is not drawn (nor shaped or measured): no
// subtitle is that long, and a cue of megabytes would cost seconds and
// gigabytes before any size check.
inline constexpr int kMaxDrawnTextUnits = 1024;

// A drawn subtitle: width x height 32-bit pixels, rows bottom-up, text
// 0x00FFFFFF on 0. Owned by the caller of the drawing function.
class SubtitleBitmap {
 public:
  static std::unique_ptr<SubtitleBitmap> Create(int width, int height);  // null: no memory
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return width_ * 4; }  // bytes per row
  uint32_t* pixels() { return pixels_.get(); }
  const uint32_t* pixels() const { return pixels_.get(); }

 private:
  SubtitleBitmap(int width, int height, std::unique_ptr<uint32_t[]> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}
  int width_;
  int height_;
  std::unique_ptr<uint32_t[]> pixels_;
};

// Draws `length` units of `text` (need not be terminated; at most
// kMaxDrawnTextUnits are used). A text wider than maxWidth (> 0) is cut at
// its line breaks into pieces, each given the rows its wrap fills.
// fontHeight 0 means 60. With maxHeight > 0 a taller bitmap keeps only its
// last maxHeight rows: it is placed by its bottom edge, so rows above the
// picture would never be seen. *bits receives the pixel address. Null when
// the bitmap would be empty or memory runs out.
std::unique_ptr<SubtitleBitmap> DrawSubtitleText(const char16_t* text, int length, void** bits,
                                                 int maxWidth, int fontHeight, int maxHeight = 0);

// For an ASS event's text: drops override blocks and stray '}', turns \N and
// \n into line breaks, drops a final CR or CR LF (and a space before it),
// then draws as DrawSubtitleText. Null, *bits untouched, when the cleaned
// text is empty or begins with U+25A0.
std::unique_ptr<SubtitleBitmap> DrawAssSubtitleText(const char16_t* text, int length, void** bits,
                                                    int maxWidth, int fontHeight,
                                                    int maxHeight = 0);

// Fills w, h, nb_colors, data[0], linesize[0], data[1] and type of rect from
// a drawn bitmap: an index plane top row first and a palette of A,Y,U,V
// entries in order of first appearance. The buffers come from av_malloc (so
// ReleaseOverlay frees them); x, y and the rest of rect are left alone.
// False, rect untouched, when memory runs out or the bitmap holds more than
// 256 colours.
bool BitmapToOverlayBitmap(const SubtitleBitmap& bitmap, const void* bits, OverlayBitmap* rect);

}  // namespace zorvex
