// SPDX-License-Identifier: LGPL-2.1-or-later
// Picture planes for a video decoder, mapped from the system by us.
//
// FFmpeg's own frames come from malloc. At 4K a plane is several megabytes,
// and glibc serves such blocks by mmap or from the decoder threads' arenas
// depending on a threshold that rises with every large block freed (ours or
// anyone's in the process). A session opened after a Close then takes its
// frames from arenas while the first session's freed arena tops stay
// resident: its peak lands on top of the old one. Planes mapped here are
// unmapped when their pool goes, so a closed decoder leaves nothing behind.
//
// The layout is FFmpeg's default one (avcodec_align_dimensions2, lines
// aligned to its stride alignment, the same padding after each plane, zeroed
// memory), so the decoder sees the same buffers it would have made itself.
// Formats it does not cover (hardware frames, paletted, bitstream) and
// decoders without AV_CODEC_CAP_DR1 keep FFmpeg's allocator.
#pragma once

#include <cstddef>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

namespace zorvex {

class FrameAllocator {
 public:
  FrameAllocator() = default;
  // Buffers still held by frames stay valid: each pool goes once its last
  // buffer comes back.
  ~FrameAllocator();
  FrameAllocator(const FrameAllocator&) = delete;
  FrameAllocator& operator=(const FrameAllocator&) = delete;

  // Makes `dec` take its pictures from this allocator; call before
  // avcodec_open2. False (and `dec` untouched) for a decoder that must keep
  // FFmpeg's allocator. The allocator outlives `dec`.
  bool Attach(AVCodecContext* dec);

  // Planes mapped and not yet unmapped, over every allocator of the process
  // (for tests and benchmarks).
  static long MappedPlanes();

 private:
  static int GetBuffer(AVCodecContext* dec, AVFrame* frame, int flags);
  int Fill(AVCodecContext* dec, AVFrame* frame);
  // Makes the pools for the frame's format and size; under mutex.
  bool Shape(AVCodecContext* dec, const AVFrame* frame);
  void Drop();

  // The decoder calls in from its frame threads; one at a time by FFmpeg's
  // rule, but the lock does not rely on it. Nothing else is taken under it
  // but the pools' own locks.
  std::mutex mutex;
  int format = -1;  // guarded by mutex, with what follows
  int width = 0;
  int height = 0;
  int linesize[4] = {};
  AVBufferPool* pools[4] = {};
};

}  // namespace zorvex
