// SPDX-License-Identifier: LGPL-2.1-or-later
// One timed subtitle, carried from its producer (the embedded-subtitle
// decoder or the subtitle-file worker) through the overlay queue to the
// blender. `sub` is FFmpeg's subtitle record; its rectangles are
// OverlayBitmaps: a w x h index plane in data[0] (linesize[0] == w) and a
// 256-entry palette in data[1], each entry A<<24 | Y<<16 | U<<8 | V.
//
// An overlay owns its rectangle array, the rectangles and their two buffers.
// ReleaseOverlay frees, in order: each rectangle's data[0] and data[1], the
// rectangles, the array, the record.
#pragma once

#include <cstdint>

#include "subtitles/presentation/ink_extents.h"
#include "subtitles/presentation/overlay_bitmap.h"

namespace zorvex {

struct SubtitleOverlay {
  double pts = 0.0;       // anchor of the display window, seconds
  uint8_t ready[8] = {};  // ready[i]: sub.rects[i] holds a bitmap to blend
  // ink[i]: where sub.rects[i] has ink, measured by MarkReady; empty means
  // unknown (the whole rectangle is blended).
  InkExtents ink[8];
  AVSubtitle sub = {};
  // True when sub was filled by avcodec_decode_subtitle2, so its rectangles
  // are released the way FFmpeg requires.
  bool decoderMade = false;
};

// Allocates an overlay with one empty rectangle (for file cues); null when
// memory runs out.
SubtitleOverlay* NewOverlayWithOneRect();
// The same with n (1 to 8) empty rectangles.
SubtitleOverlay* NewOverlayWithRects(unsigned n);
// Sets ready[i] for a rectangle whose bitmap is complete and measures its ink
// (i < 8 and < sub.num_rects).
void MarkReady(SubtitleOverlay* overlay, unsigned i);
// Null is allowed.
void ReleaseOverlay(SubtitleOverlay* overlay);

}  // namespace zorvex
