// The video path: decode, time each picture, bring it into contiguous I420
// at the size the decoder had at opening, hand it to the instance.
#include <cstring>

#include "demux/demuxer.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace zorvex {

void CopyPicture(uint8_t* dest, const uint8_t* const planes[3], const int strides[3], int width,
                 int height) {
  for (int y = 0; y < height; ++y) {
    std::memcpy(dest, planes[0] + static_cast<ptrdiff_t>(y) * strides[0], width);
    dest += width;
  }
  int cw = width / 2;
  int ch = height / 2;
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < ch; ++y) {
      std::memcpy(dest, planes[p] + static_cast<ptrdiff_t>(y) * strides[p], cw);
      dest += cw;
    }
  }
}

Demuxer::Step Demuxer::DecodeVideo(AVPacket* packet) {
  if (av->videoFrame == nullptr) {
    av->videoFrame = av_frame_alloc();
    if (av->videoFrame == nullptr) return Step::kGoOn;
  }
  // A packet the decoder refuses is dropped; the stream goes on.
  if (avcodec_send_packet(av->videoCodec, packet) < 0) return Step::kGoOn;
  while (avcodec_receive_frame(av->videoCodec, av->videoFrame) >= 0) {
    if (packet != nullptr) av->lastVideoPos = packet->pos;
    bool ok = HandlePicture(av->videoFrame);
    av_frame_unref(av->videoFrame);
    if (!ok) return Step::kError;
  }
  return Step::kGoOn;
}

bool Demuxer::HandlePicture(AVFrame* frame) {
  AVRational tb = av->videoStream->time_base;
  // Only a missing time stamp takes the running clock. A picture really
  // stamped 0 (the first of most files) keeps 0: with reordered pictures the
  // clock already holds a later packet's time, and the picture would be
  // shown as if it came seconds later.
  const int64_t ts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  double t;
  if (ts != AV_NOPTS_VALUE) {
    t = static_cast<double>(ts) * av_q2d(tb);
    av->videoClock = t;
  } else {
    t = av->videoClock;
  }
  double rate = GetFrameRate();
  // Without a frame rate, the picture's own duration when the stream knows
  // it; otherwise the clock stands still until the next time stamp.
  double d = 0.0;
  if (rate > 0.0) {
    d = 1.0 / rate;
  } else if (frame->pkt_duration > 0) {
    d = static_cast<double>(frame->pkt_duration) * av_q2d(tb);
  }
  av->videoClock = av->videoClock + d + frame->repeat_pict * (d * 0.5);

  // The even part of the size at opening; pictures of any other size are dropped.
  const int w = av->pictureWidth;
  const int h = av->pictureHeight;
  if ((frame->width & ~1) != w || (frame->height & ~1) != h) return true;

  if (frame->format == AV_PIX_FMT_YUV420P) {
    CopyPicture(av->pictureBuffer, frame->data, frame->linesize, w, h);
  } else {
    if (av->scaler == nullptr) {
      av->scaler = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                  AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      if (av->scaler == nullptr) return false;
      av->scalerWidth = w;
      av->scalerHeight = h;
      av->scalerFormat = frame->format;
    } else if (av->scalerFormat != frame->format) {
      return true;  // the conversion is fixed by the first converted picture
    }
    if (av->convertedFrame == nullptr) {
      int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
      if (size <= 0) return true;
      av->convertedBuffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
      av->convertedFrame = av_frame_alloc();
      if (av->convertedBuffer == nullptr || av->convertedFrame == nullptr) {
        av_freep(&av->convertedBuffer);
        av_frame_free(&av->convertedFrame);
        return true;  // out of memory: this picture is lost, the next one tries again
      }
      av->convertedSize = size;
      av_image_fill_arrays(av->convertedFrame->data, av->convertedFrame->linesize,
                           av->convertedBuffer, AV_PIX_FMT_YUV420P, w, h, 1);
    }
    // A failed conversion leaves the buffer as it was: that picture is dropped.
    if (sws_scale(av->scaler, frame->data, frame->linesize, 0, h, av->convertedFrame->data,
                  av->convertedFrame->linesize) <= 0) {
      return true;
    }
    CopyPicture(av->pictureBuffer, av->convertedFrame->data, av->convertedFrame->linesize, w, h);
  }

  if (av->videoFlushed) {
    av->videoFlushed = false;  // the first picture after a seek is not shown
    return true;
  }
  DemuxerInterface* l = listener.load();
  if (l != nullptr && !av->seekPending) {
    l->OnVideoFrame(av->pictureBuffer, av->pictureSize, w, h, AV_PIX_FMT_YUV420P, t);
  }
  return true;
}

}  // namespace zorvex
