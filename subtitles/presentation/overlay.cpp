// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/overlay.h"

#include <new>

extern "C" {
#include <libavutil/mem.h>
}

namespace zorvex {

SubtitleOverlay* NewOverlayWithOneRect() { return NewOverlayWithRects(1); }

SubtitleOverlay* NewOverlayWithRects(unsigned n) {
  if (n < 1 || n > 8) return nullptr;
  auto* overlay = new (std::nothrow) SubtitleOverlay();
  if (overlay == nullptr) return nullptr;
  // Zeroed memory matters: if the second of three rectangles fails, the cleanup frees slot 0 and
  // finds null in slots 1 and 2, which av_freep accepts.
  overlay->sub.rects = static_cast<AVSubtitleRect**>(av_mallocz(n * sizeof(AVSubtitleRect*)));
  bool ok = overlay->sub.rects != nullptr;
  for (unsigned i = 0; ok && i < n; ++i) {
    overlay->sub.rects[i] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    ok = overlay->sub.rects[i] != nullptr;
  }
  if (!ok) {
    for (unsigned i = 0; overlay->sub.rects != nullptr && i < n; ++i) av_freep(&overlay->sub.rects[i]);
    av_freep(&overlay->sub.rects);
    delete overlay;
    return nullptr;
  }
  overlay->sub.num_rects = n;
  return overlay;
}

// Call once the planes and palette are filled in, since the ink is measured from them here. A
// failed measurement still leaves the rectangle ready, with empty extents that make the blender
// cover every column.
void MarkReady(SubtitleOverlay* overlay, unsigned i) {
  if (i >= 8 || i >= overlay->sub.num_rects || overlay->sub.rects[i] == nullptr) return;
  overlay->ready[i] = 1;
  MeasureInk(*overlay->sub.rects[i], &overlay->ink[i]);
}

// Takes ownership of the overlay and everything it holds; null is accepted.
void ReleaseOverlay(SubtitleOverlay* overlay) {
  if (overlay == nullptr) return;
  AVSubtitle& sub = overlay->sub;
  for (unsigned i = 0; i < sub.num_rects && sub.rects != nullptr; ++i) {
    AVSubtitleRect* rect = sub.rects[i];
    if (rect == nullptr) continue;
    // av_freep also nulls the pointer, so avsubtitle_free below cannot free the same plane a
    // second time.
    av_freep(&rect->data[0]);
    av_freep(&rect->data[1]);
  }
  if (overlay->decoderMade) {
    // avsubtitle_free also frees each rectangle's text and ass strings.
    avsubtitle_free(&sub);
  } else {
    // Rectangles go before the array that holds their addresses.
    for (unsigned i = 0; i < sub.num_rects && sub.rects != nullptr; ++i) {
      if (sub.rects[i] != nullptr) {
        av_freep(&sub.rects[i]->text);
        av_freep(&sub.rects[i]->ass);
        av_freep(&sub.rects[i]);
      }
    }
    av_freep(&sub.rects);
    sub.num_rects = 0;
  }
  delete overlay;
}

}  // namespace zorvex
