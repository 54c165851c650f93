// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/picture_format.h"

#include <cmath>
#include <cstdint>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zorvex {

// Either side is enough: 1280x528 is HD by its width and 960x720 by its height, while 720x576 is
// SD.
bool IsHdSize(int width, int height) { return width >= 1280 || height > 576; }

bool IsHdrTransfer(AVColorTransferCharacteristic transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

int DisplayWidth(int width, AVRational sampleAspect, int maxWidth) {
  if (sampleAspect.num <= 0 || sampleAspect.den <= 0 || sampleAspect.num == sampleAspect.den) {
    return width;
  }
  const double shown = static_cast<double>(width) * sampleAspect.num / sampleAspect.den;
  // Halving, rounding and doubling gives the nearest even number: 720 at 32:27 is 853.33, half of
  // that rounds to 427, and the result is 854.
  const double even = 2.0 * std::round(shown / 2.0);
  // Checked while still a double, so an extreme sample shape cannot overflow the cast to int
  // below.
  if (!(even >= 2.0) || even > maxWidth) return width;
  return static_cast<int>(even);
}

namespace {

// These formats mean full range by themselves, even where the stream leaves its range unspecified.
bool IsYuvJ(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
         f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

bool IsRgb(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// Whether a colour property says something: FFmpeg's matrix, primaries and
// transfer numbers share 2 for unspecified and 3 for reserved, and 0 is
// reserved too (for the matrix it is RGB, which says nothing of YUV).
bool Stated(int value) { return value != 0 && value != 2 && value != 3; }

}  // namespace

PictureFormat ChoosePictureFormat(const SourcePicture& source, bool keepHdr, int maxWidth) {
  PictureFormat p;
  // Clearing the lowest bit rounds down to even (1919 becomes 1918), as I420 has one chroma sample
  // for two luma samples each way.
  p.sourceWidth = source.width & ~1;
  p.sourceHeight = source.height & ~1;
  p.width = DisplayWidth(p.sourceWidth, source.sampleAspect, maxWidth);
  p.height = p.sourceHeight;
  p.sampleAspect = source.sampleAspect;
  // Reduced to lowest terms: 854x480 gives 427:240.
  av_reduce(&p.displayAspect.num, &p.displayAspect.den, p.width, p.height, INT32_MAX);

  p.source = source.colour;
  p.rgbSource = IsRgb(source.format);
  p.fullRangeSource =
      !p.rgbSource && (source.colour.range == AVCOL_RANGE_JPEG || IsYuvJ(source.format));
  // Judged by the size before rounding, so 577 lines count as HD although sourceHeight is 576.
  const bool hd = IsHdSize(source.width, source.height);
  PictureColour& out = p.delivered;
  out.range = AVCOL_RANGE_MPEG;
  if (IsHdrTransfer(source.colour.transfer) && !keepHdr) {
    p.toneMapped = true;
    out.matrix = AVCOL_SPC_BT709;
    out.primaries = AVCOL_PRI_BT709;
    out.transfer = AVCOL_TRC_BT709;
    // p.source still holds the PQ or HLG values here; only the delivered side says BT.709. With
    // keepHdr the code goes on below, where the HDR transfer counts as stated and is kept.
    return p;
  }
  // An RGB source is given the matrix of its size; a YUV source keeps its own.
  out.matrix = Stated(source.colour.matrix) && !p.rgbSource ? source.colour.matrix
               : hd                                         ? AVCOL_SPC_BT709
                                                            : AVCOL_SPC_SMPTE170M;
  // Each property falls back on its own: 720x576 stating only a BT.709 matrix keeps that and gets
  // BT.470 BG primaries and a SMPTE 170M transfer. Unlike the matrix, an RGB source's stated
  // primaries are kept.
  out.primaries = Stated(source.colour.primaries) ? source.colour.primaries
                  : hd                            ? AVCOL_PRI_BT709
                  : p.sourceHeight == 576         ? AVCOL_PRI_BT470BG
                                                  : AVCOL_PRI_SMPTE170M;
  out.transfer = Stated(source.colour.transfer) ? source.colour.transfer
                 : hd                           ? AVCOL_TRC_BT709
                                                : AVCOL_TRC_SMPTE170M;
  return p;
}

}  // namespace zorvex
