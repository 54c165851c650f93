// SPDX-License-Identifier: LGPL-2.1-or-later
// What the delivered pictures of the open video stream are: rate, colour,
// shape. The colour and shape are those of the delivered bytes, as
// PictureFormat fixed them when the decoder opened.
#include "demux/demuxer.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace zorvex {

PictureLook Demuxer::GetPictureLook() {
  PictureLook look;
  if (!opened || av->videoStream == nullptr || av->videoCodec == nullptr) return look;
  const AVStream* stream = av->videoStream;
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    look.frameRateNum = rate.num;
    look.frameRateDen = rate.den;
  }
  // What the delivered bytes are, as the conversion chose it (PictureFormat):
  // limited range always, BT.709 after tone mapping, the source's matrix or
  // the size's guess otherwise.
  const PictureFormat& format = av->pictureFormat;
  look.colorMatrix = format.delivered.matrix;
  look.colorPrimaries = format.delivered.primaries;
  look.colorTransfer = format.delivered.transfer;
  look.colorRange = format.delivered.range;
  // The source's sample shape as the stream states it; the delivered display
  // shape (square pixels, after any widening).
  if (format.sampleAspect.num > 0 && format.sampleAspect.den > 0) {
    look.sampleAspectNum = format.sampleAspect.num;
    look.sampleAspectDen = format.sampleAspect.den;
  }
  if (format.displayAspect.num > 0 && format.displayAspect.den > 0) {
    look.displayAspectNum = format.displayAspect.num;
    look.displayAspectDen = format.displayAspect.den;
  }
  return look;
}

}  // namespace zorvex
