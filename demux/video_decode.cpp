// SPDX-License-Identifier: LGPL-2.1-or-later
// The video path: decode, time each picture, bring it into contiguous I420
// of the delivered format (demux/picture_format.h: square pixels, limited
// range, HDR tone-mapped), hand it to the instance.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "demux/demuxer.h"
#include "demux/tone_mapper.h"
#include "imageconv/yuv420p10_to_i420.h"
#include "runtime/decoder_memory.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace zorvex {

namespace {

// The conversion to I420 at the delivered size, on `threads` slice threads
// (the decoder's own count: at 4K a single thread cannot convert 60 pictures
// a second). Slices give the same bytes as one pass.
SwsContext* MakeScaler(const PictureFormat& f, AVPixelFormat from, int threads) {
  SwsContext* c = sws_alloc_context();
  if (c == nullptr) return nullptr;
  av_opt_set_int(c, "srcw", f.sourceWidth, 0);
  av_opt_set_int(c, "srch", f.sourceHeight, 0);
  av_opt_set_int(c, "src_format", from, 0);
  av_opt_set_int(c, "dstw", f.width, 0);
  av_opt_set_int(c, "dsth", f.height, 0);
  av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(c, "threads", std::max(threads, 1), 0);
  // Into limited range: swscale knows the J formats are full range by
  // themselves, a full-range stream in another format only from its tag.
  if (f.fullRangeSource) av_opt_set_int(c, "src_range", 1, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  // RGB is brought into the delivered matrix; swscale's own is BT.601.
  const AVColorSpace m = f.delivered.matrix;
  if (f.rgbSource && m != AVCOL_SPC_SMPTE170M && m != AVCOL_SPC_BT470BG) {
    int *inverse = nullptr, *table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(c, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                             &saturation);
    sws_setColorspaceDetails(c, inverse, srcRange, sws_getCoefficients(m), dstRange, brightness,
                             contrast, saturation);
  }
  return c;
}

// 10-bit 4:2:0 kept at its size and range is brought to 8 bits by our own
// kernel, the scaler's bytes at a fraction of its CPU.
bool OwnTenBitConversion(const PictureFormat& f, int pixelFormat) {
  return pixelFormat == AV_PIX_FMT_YUV420P10LE && !f.Resized() && !f.fullRangeSource;
}

// Whether a picture of this pixel format goes through the scaler (else it
// is copied or converted without it).
bool NeedsScaler(const PictureFormat& f, int pixelFormat) {
  if (OwnTenBitConversion(f, pixelFormat)) return false;
  return pixelFormat != AV_PIX_FMT_YUV420P || f.Resized() || f.fullRangeSource;
}

void BorrowedBuffer(void*, uint8_t*) {}

// A frame over `buffer` (contiguous I420 of w x h) that does not own it.
AVFrame* FrameOver(uint8_t* buffer, int size, int w, int h) {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return nullptr;
  f->buf[0] = av_buffer_create(buffer, static_cast<size_t>(size), BorrowedBuffer, nullptr, 0);
  if (f->buf[0] == nullptr) {
    av_frame_free(&f);
    return nullptr;
  }
  f->format = AV_PIX_FMT_YUV420P;
  f->width = w;
  f->height = h;
  av_image_fill_arrays(f->data, f->linesize, buffer, AV_PIX_FMT_YUV420P, w, h, 1);
  return f;
}

// Streaming stores: a queued picture is read again only when its turn comes,
// long after it would have left the cache, so its rows are written without
// first reading the destination into the cache (about half the time of a
// plain copy of a 1080p picture). The caller fences once per picture.
ZORVEX_READS_DECODER_MEMORY void CopyRow(uint8_t* dest, const uint8_t* src, size_t n) {
#if defined(__SSE2__)
  const size_t head = std::min(n, (16 - (reinterpret_cast<uintptr_t>(dest) & 15)) & 15);
  std::memcpy(dest, src, head);
  size_t i = head;
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + i + 48), d);
  }
  for (; i + 16 <= n; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dest + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
  std::memcpy(dest + i, src + i, n - i);
#else
  std::memcpy(dest, src, n);
#endif
}

}  // namespace

void CopyPicture(uint8_t* dest, const uint8_t* const planes[3], const int strides[3], int width,
                 int height) {
  for (int y = 0; y < height; ++y) {
    CopyRow(dest, planes[0] + static_cast<ptrdiff_t>(y) * strides[0], width);
    dest += width;
  }
  int cw = width / 2;
  int ch = height / 2;
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < ch; ++y) {
      CopyRow(dest, planes[p] + static_cast<ptrdiff_t>(y) * strides[p], cw);
      dest += cw;
    }
  }
#if defined(__SSE2__)
  // Streaming stores are weakly ordered: all of them land before the
  // picture is handed to another thread.
  _mm_sfence();
#endif
}

Demuxer::Step Demuxer::DecodeVideo(AVPacket* packet) {
  if (av->videoFrame == nullptr) {
    av->videoFrame = av_frame_alloc();
    if (av->videoFrame == nullptr) return Step::kGoOn;
  }
  // A packet the decoder refuses is dropped; the stream goes on.
  if (avcodec_send_packet(av->videoCodec, packet) < 0) return Step::kGoOn;
  while (avcodec_receive_frame(av->videoCodec, av->videoFrame) >= 0) {
    if (packet != nullptr && packet->pos >= 0) {
      const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      // One pair for a byte seek to measure from, as the sound's place is.
      std::lock_guard g(av->seekLock);
      av->lastVideoTime =
          ts != AV_NOPTS_VALUE ? static_cast<double>(ts) * av_q2d(av->videoStream->time_base) : -1.0;
      av->lastVideoPos = packet->pos;
    }
    bool ok = HandlePicture(av->videoFrame, packet == nullptr);
    av_frame_unref(av->videoFrame);
    if (!ok) return Step::kError;
  }
  return Step::kGoOn;
}

bool Demuxer::HandlePicture(AVFrame* frame, bool draining) {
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
  const PictureFormat& f = av->pictureFormat;
  const int w = av->pictureWidth;
  const int h = av->pictureHeight;
  if ((frame->width & ~1) != f.sourceWidth || (frame->height & ~1) != f.sourceHeight) return true;
  if (av->toneMapper != nullptr) {
    if (frame->format != av->toneMapper->InputFormat()) return true;
  } else if (NeedsScaler(f, frame->format)) {
    if (av->scaler == nullptr) {
      av->scaler = MakeScaler(f, static_cast<AVPixelFormat>(frame->format), grantedThreads);
      if (av->scaler == nullptr) return false;
      av->scalerWidth = w;
      av->scalerHeight = h;
      av->scalerFormat = frame->format;
    } else if (av->scalerFormat != frame->format) {
      return true;  // the conversion is fixed by the first converted picture
    }
  }
  if (videoExactFrom >= 0) {
    // An exact seek shows the picture that covers its target first; the
    // first picture after it is then kept too.
    av->videoFlushed = false;
    if (t + d <= videoExactFrom + 1e-6 && !draining) return true;
    videoExactFrom = -1.0;
  }
  if (av->videoFlushed) {
    av->videoFlushed = false;  // the first picture after a seek is not shown
    return true;
  }
  DemuxerInterface* l = listener.load();
  if (l == nullptr || av->seekPending) return true;
  // The end of the input lets the decoder's threads give all their pictures
  // at once: each still waits for room, so the queue does not grow past its
  // bound.
  if (draining && WaitForRoom(t) != Wait::kAccepted) return true;

  // Written straight into the instance's buffer when it gives one.
  uint8_t* given = l->AcquireVideoBuffer(av->pictureSize);
  uint8_t* out = given != nullptr ? given : av->pictureBuffer;
  if (!WritePicture(frame, out)) {
    if (given != nullptr) l->DropVideoBuffer(given);
    return true;
  }
  if (given != nullptr) {
    l->OnVideoBuffer(given, av->pictureSize, w, h, AV_PIX_FMT_YUV420P, t);
  } else {
    l->OnVideoFrame(av->pictureBuffer, av->pictureSize, w, h, AV_PIX_FMT_YUV420P, t);
  }
  // The pass's first picture is queued: the sound held for it goes out now,
  // so a host hears none before it (after a byte seek, from its time on).
  if (soundAwaitsPicture) ReleaseHeldSound(heldSoundTrimmed ? std::optional<double>(t) : std::nullopt);
  return true;
}

bool Demuxer::WritePicture(const AVFrame* frame, uint8_t* out) {
  // Even sizes only (OpenVideo keeps the even part): the scaler's I420
  // layout is the picture's, so it writes into `out` and no copy follows.
  const PictureFormat& f = av->pictureFormat;
  if (av->toneMapper != nullptr) return av->toneMapper->Convert(frame, out);
  if (OwnTenBitConversion(f, frame->format)) {
    ConvertYuv420p10ToI420(frame->data, frame->linesize, f.width, f.height, out);
    return true;
  }
  if (!NeedsScaler(f, frame->format)) {
    CopyPicture(out, frame->data, frame->linesize, f.width, f.height);
    return true;
  }
  AVFrame* target = FrameOver(out, av->pictureSize, f.width, f.height);
  // The scaler was made for the even part: an odd-sized picture is seen as that.
  AVFrame* source = av_frame_alloc();
  bool ok = target != nullptr && source != nullptr && av_frame_ref(source, frame) >= 0;
  if (ok) {
    source->width = f.sourceWidth;
    source->height = f.sourceHeight;
    ok = sws_scale_frame(av->scaler, target, source) >= 0;
  }
  av_frame_free(&source);
  av_frame_free(&target);
  return ok;  // false: out of memory or a failed conversion, this picture is dropped
}

}  // namespace zorvex
