// What the delivered pictures of the open video stream are: rate, colour,
// shape. The colour is that of the delivered bytes: a picture already in
// YUV420P is copied as it is; any other is converted by the scaler, which
// writes limited range and keeps the matrix, primaries and transfer.
#include "demux/demuxer.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
}

namespace zorvex {

PictureLook Demuxer::GetPictureLook() {
  PictureLook look;
  if (!opened || av->videoStream == nullptr || av->videoCodec == nullptr) return look;
  const AVStream* stream = av->videoStream;
  const AVCodecContext* dec = av->videoCodec;
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    look.frameRateNum = rate.num;
    look.frameRateDen = rate.den;
  }
  look.colorMatrix = dec->colorspace;
  look.colorPrimaries = dec->color_primaries;
  look.colorTransfer = dec->color_trc;
  look.colorRange = dec->color_range;
  if (dec->pix_fmt != AV_PIX_FMT_YUV420P && dec->pix_fmt != AV_PIX_FMT_NONE) {
    look.colorRange = AVCOL_RANGE_MPEG;  // the scaler writes limited range
  }
  AVRational sar =
      stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : dec->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) {
    look.sampleAspectNum = sar.num;
    look.sampleAspectDen = sar.den;
  }
  if (dec->width > 0 && dec->height > 0) {
    const AVRational shape = sar.num > 0 && sar.den > 0 ? sar : AVRational{1, 1};
    int num = 0, den = 0;
    av_reduce(&num, &den, static_cast<int64_t>(dec->width) * shape.num,
              static_cast<int64_t>(dec->height) * shape.den, 1 << 30);
    look.displayAspectNum = num;
    look.displayAspectDen = den;
  }
  return look;
}

}  // namespace zorvex
