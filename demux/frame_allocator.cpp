// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/frame_allocator.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "runtime/memory.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace zorvex {

namespace {

std::atomic<long> mappedPlanes{0};

// FFmpeg pads each plane by this much past its lines (plus the stride
// alignment) for the SIMD that reads beyond a row's end.
constexpr size_t kPlanePadding = 16;

void UnmapPlane(void*, uint8_t* data) {
  FreeZeroed(data);
  mappedPlanes.fetch_sub(1, std::memory_order_relaxed);
}

// The pools' allocation: zeroed pages straight from the system (FFmpeg's
// default clears its planes too), 64-byte aligned.
AVBufferRef* MapPlane(size_t size) {
  uint8_t* data = AllocateZeroed(size);
  if (data == nullptr) return nullptr;
  AVBufferRef* ref = av_buffer_create(data, size, UnmapPlane, nullptr, 0);
  if (ref == nullptr) {
    FreeZeroed(data);
    return nullptr;
  }
  mappedPlanes.fetch_add(1, std::memory_order_relaxed);
  return ref;
}

bool Covered(const AVCodecContext* dec, const AVFrame* frame) {
  if (dec->hw_frames_ctx != nullptr || dec->hwaccel != nullptr) return false;
  if (frame->width <= 0 || frame->height <= 0) return false;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (d == nullptr) return false;
  return (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) ==
         0;
}

}  // namespace

FrameAllocator::~FrameAllocator() { Drop(); }

long FrameAllocator::MappedPlanes() { return mappedPlanes.load(std::memory_order_relaxed); }

bool FrameAllocator::Attach(AVCodecContext* dec) {
  if (dec->codec == nullptr || dec->codec->type != AVMEDIA_TYPE_VIDEO ||
      (dec->codec->capabilities & AV_CODEC_CAP_DR1) == 0) {
    return false;
  }
  dec->opaque = this;
  dec->get_buffer2 = GetBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
  // Without it FFmpeg 5 hands every call to the thread that feeds the
  // decoder and makes frame threads wait for it; from 6 on it is always so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  dec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
  return true;
}

int FrameAllocator::GetBuffer(AVCodecContext* dec, AVFrame* frame, int flags) {
  auto* self = static_cast<FrameAllocator*>(dec->opaque);
  if (self == nullptr || !Covered(dec, frame)) return avcodec_default_get_buffer2(dec, frame, flags);
  return self->Fill(dec, frame);
}

int FrameAllocator::Fill(AVCodecContext* dec, AVFrame* frame) {
  std::lock_guard g(mutex);
  if ((frame->format != format || frame->width != width || frame->height != height) &&
      !Shape(dec, frame)) {
    return AVERROR(ENOMEM);
  }
  int i = 0;
  for (; i < 4 && pools[i] != nullptr; ++i) {
    frame->linesize[i] = linesize[i];
    frame->buf[i] = av_buffer_pool_get(pools[i]);
    if (frame->buf[i] == nullptr) {
      av_frame_unref(frame);
      return AVERROR(ENOMEM);
    }
    frame->data[i] = frame->buf[i]->data;
  }
  for (; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  frame->extended_data = frame->data;
  return 0;
}

bool FrameAllocator::Shape(AVCodecContext* dec, const AVFrame* frame) {
  Drop();
  const auto pixelFormat = static_cast<AVPixelFormat>(frame->format);
  int w = frame->width;
  int h = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(dec, &w, &h, align);
  // As FFmpeg does: the lines together, widened until each is aligned (a
  // line aligned alone would break 4:2:2's chroma at half the luma's).
  int lines[4] = {};
  bool unaligned = true;
  while (unaligned) {
    if (av_image_fill_linesizes(lines, pixelFormat, w) < 0) return false;
    w += w & ~(w - 1);
    unaligned = false;
    for (int i = 0; i < 4; ++i) unaligned = unaligned || (align[i] > 0 && lines[i] % align[i] != 0);
  }
  ptrdiff_t wide[4];
  for (int i = 0; i < 4; ++i) wide[i] = lines[i];
  size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, pixelFormat, h, wide) < 0) return false;
  const size_t padding = kPlanePadding + static_cast<size_t>(*std::max_element(align, align + 4)) - 1;
  for (int i = 0; i < 4 && sizes[i] != 0; ++i) {
    if (sizes[i] > INT_MAX - padding) {
      Drop();
      return false;
    }
    pools[i] = av_buffer_pool_init(sizes[i] + padding, MapPlane);
    if (pools[i] == nullptr) {
      Drop();
      return false;
    }
  }
  for (int i = 0; i < 4; ++i) linesize[i] = lines[i];
  format = frame->format;
  width = frame->width;
  height = frame->height;
  return true;
}

void FrameAllocator::Drop() {
  for (AVBufferPool*& p : pools) av_buffer_pool_uninit(&p);
  format = -1;
  width = height = 0;
}

}  // namespace zorvex
