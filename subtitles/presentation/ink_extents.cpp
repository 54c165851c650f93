// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/ink_extents.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace zorvex {

bool MeasureInk(const OverlayBitmap& rect, InkExtents* out) {
  out->clear();
  if (rect.data[0] == nullptr || rect.data[1] == nullptr || rect.w <= 0 || rect.h <= 0) {
    return false;
  }
  bool inked[256];
  for (int i = 0; i < 256; ++i) {
    uint32_t entry;
    // Copied bytewise because the palette is a byte plane with no promised alignment for 32-bit
    // reads.
    std::memcpy(&entry, rect.data[1] + 4 * i, sizeof entry);
    inked[i] = (entry >> 24) != 0;
  }
  try {
    out->resize(static_cast<size_t>(rect.h));
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  for (int r = 0; r < rect.h; ++r) {
    const uint8_t* row = rect.data[0] + static_cast<ptrdiff_t>(r) * rect.linesize[0];
    int begin = 0;
    while (begin < rect.w && !inked[row[begin]]) ++begin;
    // Stopping at begin gives a blank row {w, w}, an empty span. Transparent pixels between inked
    // ones stay inside: with only index 0 transparent, 0 0 5 0 7 0 gives {2, 5}.
    int end = rect.w;
    while (end > begin && !inked[row[end - 1]]) --end;
    (*out)[static_cast<size_t>(r)] = {begin, end};
  }
  return true;
}

}  // namespace zorvex
