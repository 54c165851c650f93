// The embedded-subtitle path: decode a text subtitle packet, draw each
// rectangle's dialogue text and hand the result to the instance as one
// overlay.
#include <new>

#include "demux/demuxer.h"
#include "demux/subtitle_text.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_outline.h"
#include "subtitles/presentation/subtitle_raster.h"

namespace zorvex {

bool Demuxer::DecodeSubtitle(AVPacket* packet) {
  if (av->subtitleCodec == nullptr || av->videoCodec == nullptr) return false;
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
  for (unsigned i = 0; i < count; ++i) {
    OverlayBitmap* rect = overlay->sub.rects[i];
    if (rect->ass == nullptr) {
      // A picture subtitle: nothing of this packet can be shown.
      ReleaseOverlay(overlay);
      return false;
    }
    size_t length = FindDialogueText(rect->ass, text, kDialogueTextUnits);
    if (length == 0) continue;
    void* bits = nullptr;
    const int ring = subtitleOutline;
    auto bitmap = DrawAssSubtitleText(
        text, static_cast<int>(length), &bits, WidthInsideOutline(av->videoCodec->width, ring),
        subtitleFontHeight, WidthInsideOutline(subtitleMaxHeight, ring));
    bitmap = AddOutline(std::move(bitmap), ring, &bits);
    if (bitmap == nullptr) continue;
    if (BitmapToOverlayBitmap(*bitmap, bits, rect)) overlay->ready[i] = 1;
  }

  DemuxerInterface* l = listener.load();
  if (l != nullptr && !av->seekPending) {
    l->OnSubtitle(overlay);
  } else {
    ReleaseOverlay(overlay);
  }
  return true;
}

}  // namespace zorvex
