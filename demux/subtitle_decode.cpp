// SPDX-License-Identifier: LGPL-2.1-or-later
// The embedded-subtitle path: decode a text subtitle packet, draw each
// rectangle's dialogue text and hand the result to the instance as one
// overlay.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "demux/subtitle_text.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_outline.h"
#include "subtitles/presentation/subtitle_raster.h"

namespace zorvex {

// Draws embedded text subtitles into overlays for the listener. DecodeSubtitle offers a packet to
// FeedStyledSubtitle first; if that declines, it decodes the packet, draws its texts and stores
// them with their times in embeddedCues. ShowEmbeddedCueIfAsked later redraws a stored cue for a
// requested position without needing its packet again. In both, a finished overlay goes either to
// OnSubtitle or to ReleaseOverlay.
bool Demuxer::DecodeSubtitle(AVPacket* packet) {
  if (av->subtitleCodec == nullptr || av->videoCodec == nullptr) return false;
  if (FeedStyledSubtitle(packet)) return true;
  auto* overlay = new (std::nothrow) SubtitleOverlay();
  if (overlay == nullptr) return false;

  const int64_t pts = packet->pts;
  av->subtitleClock = pts == AV_NOPTS_VALUE
                          ? 0.0
                          : static_cast<double>(pts) * av_q2d(av->subtitleStream->time_base);
  int got = 0;
  // A packet that yields nothing still gives an (empty) overlay.
  (void)avcodec_decode_subtitle2(av->subtitleCodec, &overlay->sub, &got, packet);
  overlay->decoderMade = true;
  overlay->pts = av->subtitleClock;

  char16_t text[kDialogueTextUnits];
  const unsigned count = overlay->sub.num_rects < 8 ? overlay->sub.num_rects : 8;
  std::vector<std::u16string> texts;
  for (unsigned i = 0; i < count; ++i) {
    OverlayBitmap* rect = overlay->sub.rects[i];
    if (rect->ass == nullptr) {
      // A picture subtitle: nothing of this packet can be shown.
      ReleaseOverlay(overlay);
      return false;
    }
    size_t length = FindDialogueText(rect->ass, text, kDialogueTextUnits);
    // A length of 0 still adds an empty string, so that texts[i] stays paired with rects[i];
    // DrawEmbeddedTexts skips it.
    texts.emplace_back(text, length);
  }
  DrawEmbeddedTexts(overlay, texts);
  // Stored before the listener and seek checks, so the cue can be shown later even when this
  // overlay is released. The texts are moved away here, so drawing must come first.
  embeddedCues.Add({overlay->pts, overlay->sub.start_display_time, overlay->sub.end_display_time,
                    std::move(texts)});

  DemuxerInterface* l = listener.load();
  if (l != nullptr && !av->seekPending) {
    l->OnSubtitle(overlay);
  } else {
    ReleaseOverlay(overlay);
  }
  return true;
}

void Demuxer::DrawEmbeddedTexts(SubtitleOverlay* overlay, const std::vector<std::u16string>& texts) {
  for (size_t i = 0; i < texts.size() && i < 8 && i < overlay->sub.num_rects; ++i) {
    if (texts[i].empty()) continue;
    void* bits = nullptr;
    const int ring = subtitleOutline;
    // Width and height limits are both passed through WidthInsideOutline with the same ring that
    // AddOutline draws next.
    auto bitmap = DrawAssSubtitleText(texts[i].data(), static_cast<int>(texts[i].size()), &bits,
                                      WidthInsideOutline(av->videoCodec->width, ring),
                                      subtitleFontHeight, WidthInsideOutline(subtitleMaxHeight, ring));
    bitmap = AddOutline(std::move(bitmap), ring, &bits);
    // A text that could not be drawn leaves its rectangle unmarked, and the others go on.
    if (bitmap == nullptr) continue;
    if (BitmapToOverlayBitmap(*bitmap, bits, overlay->sub.rects[i])) MarkReady(overlay, static_cast<unsigned>(i));
  }
}

void Demuxer::ShowEmbeddedCueIfAsked() {
  // Reads the request and clears it to -1 in one step, so that one request is not served twice.
  const int64_t ms = embeddedCueAtMs.exchange(-1);
  if (ms < 0 || av->seekPending) {
    if (ms >= 0) embeddedCueAtMs.store(ms);  // after the seek it belongs to
    return;
  }
  if (!subtitlesEnabled || av->subtitleCodec == nullptr || av->videoCodec == nullptr) return;
  // The position is on the media's time line, as the packets' times are.
  const double at = static_cast<double>(ms) / 1000.0 + static_cast<double>(av->startTime) / AV_TIME_BASE;
  // With ms at 12500 and a startTime of 1400000, the cue is looked up at 13.9 s.
  const EmbeddedCue* cue = embeddedCues.CoveringAt(at);
  if (cue == nullptr) return;
  const unsigned rects = static_cast<unsigned>(std::min<size_t>(cue->texts.size(), 8));
  SubtitleOverlay* overlay = NewOverlayWithRects(rects);
  if (overlay == nullptr) return;
  overlay->pts = cue->pts;
  // Both are millisecond offsets from pts, kept as the decoder gave them.
  overlay->sub.start_display_time = cue->startMs;
  overlay->sub.end_display_time = cue->endMs;
  DrawEmbeddedTexts(overlay, cue->texts);
  DemuxerInterface* l = listener.load();
  if (l != nullptr) {
    l->OnSubtitle(overlay);
  } else {
    ReleaseOverlay(overlay);
  }
}

}  // namespace zorvex
