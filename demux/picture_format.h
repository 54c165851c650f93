// SPDX-License-Identifier: LGPL-2.1-or-later
// What the video path delivers: the picture's size and shape, and what its
// bytes mean. Chosen once when the video decoder opens, from what the
// stream says; every picture of the session is delivered this way.
//
// Shape: a picture of non-square samples is widened (or narrowed) to square
// pixels at its display aspect ratio, its height kept and its width rounded
// to the nearest even number (720x480 at 32:27 becomes 854x480). Square or
// unknown sample shapes keep the decoder's size.
//
// Colours: always 8-bit I420 in limited range (a full-range source is
// brought into it). HDR (PQ or HLG transfer) is tone-mapped to BT.709 SDR
// unless the host keeps it; everything else keeps the source's matrix,
// primaries and transfer, and where the stream names none they are taken as
// BT.709 for HD and BT.601 (SMPTE 170M; BT.470 BG primaries at 576 lines) for
// SD. An RGB source is converted with that matrix.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace zorvex {

// FFmpeg's numbers (AVColorSpace and friends), as the stream or a
// conversion means them.
struct PictureColour {
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

// What a stream says about its pictures, as its decoder's parameters have it.
struct SourcePicture {
  int width = 0;  // the decoder's size
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  AVRational sampleAspect{0, 1};  // 0:1 unknown
  PictureColour colour;
};

struct PictureFormat {
  int sourceWidth = 0;  // the decoder's size, rounded down to even
  int sourceHeight = 0;
  // The source's sample shape as the stream states it (0:1 unknown); the
  // delivered pictures have square pixels.
  AVRational sampleAspect{0, 1};
  AVRational displayAspect{0, 1};  // of the delivered picture (its width:height)
  int width = 0;                   // delivered, even
  int height = 0;
  // PQ or HLG brought to SDR: the conversion is the tone-mapping graph.
  bool toneMapped = false;
  bool fullRangeSource = false;
  bool rgbSource = false;
  PictureColour source;     // what the stream says, unspecified where it says nothing
  PictureColour delivered;  // what the delivered bytes mean, always specified

  bool Resized() const { return width != sourceWidth || height != sourceHeight; }
};

// A source is HD from 1280 columns or above 576 lines.
bool IsHdSize(int width, int height);
bool IsHdrTransfer(AVColorTransferCharacteristic transfer);

// The width a picture of `width` samples of shape `sampleAspect` shows at,
// rounded to even; `width` itself when the shape is square, unknown, or
// would give a width outside 2 to maxWidth.
int DisplayWidth(int width, AVRational sampleAspect, int maxWidth);

// The delivered format for a source. keepHdr: the host tone-maps itself, so
// PQ and HLG pass as their values (reduced to 8 bits) and are stated so.
PictureFormat ChoosePictureFormat(const SourcePicture& source, bool keepHdr, int maxWidth);

}  // namespace zorvex
