// SPDX-License-Identifier: LGPL-2.1-or-later
// HDR to SDR with FFmpeg's own filters: PQ or HLG pictures become 8-bit
// BT.709 I420 in limited range through libavfilter, in this chain:
//
//   zscale (from the stream's transfer, primaries, matrix and range to
//           linear light at 100 cd/m2 nominal peak, BT.709 primaries)
//   -> gbrpf32le -> tonemap=hable
//   -> zscale (to the BT.709 transfer and matrix, limited range, the
//              delivered size, bicubic) -> yuv420p
//
// which is `ffmpeg -vf zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,
// tonemap=hable,zscale=t=bt709:m=bt709:r=tv,format=yuv420p` with its first two
// zscale steps in one (the same result) and a bicubic rather than bilinear
// chroma filter in the last (about 48 dB PSNR from it). Hable is the curve
// because it is the one of Hable and BT.2390 that the CPU `tonemap` filter
// has: BT.2390 exists only in the GPU filters, which need a device. The
// peak is the pictures' own (content light level or mastering display
// metadata), else 1000 cd/m2, as the filter decides.
//
// Both zscale and tonemap run in slices on the graph's threads. One object
// per open video stream, used by the Demuxer thread only.
#pragma once

#include <cstdint>
#include <string>

#include "demux/picture_format.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

namespace zorvex {

struct FilterLibrary;

// Pixels a second one thread tone-maps: about 28 Mpx/s measured on the 4K
// HEVC 10-bit HDR benchmark clip (some 300 ms of CPU per 4K picture), most
// of it in `tonemap`; counted lower so a stream gets a thread to spare.
inline constexpr double kToneMapPixelRatePerThread = 25.0e6;

// Threads the tone mapping of a stream wants, at most `cores` and the
// decoder's maximum. A stream without a known rate counts as 30 a second.
int ToneMapThreads(int width, int height, double framesPerSecond, int cores);

class ToneMapper {
 public:
  ToneMapper() = default;
  ~ToneMapper();
  ToneMapper(const ToneMapper&) = delete;
  ToneMapper& operator=(const ToneMapper&) = delete;

  // Builds the graph for pictures of `from` at the format's source size,
  // delivering its width and height. False (with the reason in *error) when
  // FFmpeg cannot: libavfilter cannot be loaded (demux/filter_library.h), the
  // build lacks zscale, or the format is not one zscale reads.
  bool Init(const PictureFormat& format, AVPixelFormat from, int threads, std::string* error);
  // Writes the picture as contiguous I420 of the delivered size into `out`.
  // The frame is seen as the format's source size (its even part). False:
  // out of memory, or a frame of another pixel format than at Init.
  bool Convert(const AVFrame* frame, uint8_t* out);

  AVPixelFormat InputFormat() const { return input; }
  // The filter text of the graph, for a log line and for tests.
  const std::string& Chain() const { return chain; }

 private:
  void Release();

  const FilterLibrary* filters = nullptr;  // set by Init, for the process
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;  // owned by graph
  AVFilterContext* sink = nullptr;    // owned by graph
  AVFrame* in = nullptr;
  AVFrame* result = nullptr;
  AVPixelFormat input = AV_PIX_FMT_NONE;
  int sourceWidth = 0, sourceHeight = 0;
  int width = 0, height = 0;
  std::string chain;
};

}  // namespace zorvex
