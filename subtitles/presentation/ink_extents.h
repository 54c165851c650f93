// SPDX-License-Identifier: LGPL-2.1-or-later
// Where a subtitle bitmap has ink: for each row, the columns from the first
// to the last pixel whose palette alpha is not 0. Measured once when the
// bitmap is made, so the blender can pass over the transparent margins of
// every picture without reading them.
#pragma once

#include <cstdint>
#include <vector>

#include "subtitles/presentation/overlay_bitmap.h"

namespace zorvex {

// Columns [begin, end) of one bitmap row; begin == end for a row with no ink.
struct InkSpan {
  int32_t begin = 0;
  int32_t end = 0;
};

// One span per bitmap row (size() == rect.h), or empty when unknown.
using InkExtents = std::vector<InkSpan>;

// Measures rect (w >= 1, h >= 1, an index plane and a palette). Returns
// false, with *out empty, for a rectangle without planes or when memory runs
// out; the blender then covers every column.
bool MeasureInk(const OverlayBitmap& rect, InkExtents* out);

}  // namespace zorvex
