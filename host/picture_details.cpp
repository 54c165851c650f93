// SPDX-License-Identifier: LGPL-2.1-or-later
// PictureDetails for event 2049, from what picture delivery says of the
// picture and what Open learnt of the stream.
#include <cmath>

#include "host/ffmpeg_media_file.h"

namespace zorvex {

void CFFmpegMediaFile::FillPictureDetails(const PictureStamp& stamp, PictureDetails* out) {
  const std::shared_ptr<PlaybackSession> s = Session();
  const PictureLook& look = s->look;
  *out = PictureDetails{};
  out->size = sizeof(PictureDetails);
  out->repeat = stamp.repeat ? 1 : 0;
  out->timeMs = stamp.index < 0 ? 0 : static_cast<int64_t>(std::llround(stamp.pts * 1000.0));
  out->index = stamp.index;
  out->frameRateNum = look.frameRateNum;
  out->frameRateDen = look.frameRateDen;
  out->colorMatrix = look.colorMatrix;
  out->colorRange = look.colorRange;
  out->colorPrimaries = look.colorPrimaries;
  out->colorTransfer = look.colorTransfer;
  out->sampleAspectNum = look.sampleAspectNum;
  out->sampleAspectDen = look.sampleAspectDen;
  out->displayAspectNum = look.displayAspectNum;
  out->displayAspectDen = look.displayAspectDen;
  out->rotation = s->rotation;
}

}  // namespace zorvex
