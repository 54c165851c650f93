// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/tone_mapper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "demux/decoder_threads.h"
#include "demux/demuxer.h"
#include "demux/filter_library.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zorvex {

// Turns HDR frames into I420 through a libavfilter graph. Init writes the filter chain as text,
// builds the graph between a buffer source and a buffer sink, and releases what it made when a
// step fails. Convert then pushes one frame in and pulls one picture out, and refuses to work
// until Init has succeeded. The avfilter functions are reached through the table from
// LoadFilterLibrary, so the graph cannot be built or freed without it. ToneMapThreads works out a
// thread count from the picture rate.
int ToneMapThreads(int width, int height, double framesPerSecond, int cores) {
  if (width <= 0 || height <= 0) return 1;
  // NaN fails the first test and infinity the second, so both count as 30.
  const double fps =
      framesPerSecond > 0.0 && std::isfinite(framesPerSecond) ? framesPerSecond : 30.0;
  const double rate = static_cast<double>(width) * height * std::min(fps, 240.0);
  // 3840x2160 at 24 a second is about 199.1 million pixels, which rounds up to 8 threads, plus one
  // to spare: 9 before the limits.
  const int wanted = static_cast<int>(std::ceil(rate / kToneMapPixelRatePerThread)) + 1;
  // The upper bound is raised to 1 because std::clamp needs it to be no lower than the lower one.
  return std::clamp(std::min(wanted, kMaxDecoderThreads), 1, std::max(cores, 1));
}

ToneMapper::~ToneMapper() { Release(); }

void ToneMapper::Release() {
  // The graph is made only after filters is set, so a graph here means the table is there. Freeing
  // it frees source and sink too, which is why they are just cleared.
  if (graph != nullptr) filters->avfilter_graph_free(&graph);
  source = sink = nullptr;
  av_frame_free(&in);
  av_frame_free(&result);
  input = AV_PIX_FMT_NONE;
}

namespace {

// What zscale is told the source is: the stream's own values, with the usual
// HDR ones where it names none (HDR10 and HLG are BT.2020 in limited range).
PictureColour HdrSourceColour(const PictureColour& c) {
  PictureColour s = c;
  if (s.matrix == AVCOL_SPC_UNSPECIFIED || s.matrix == AVCOL_SPC_RESERVED) {
    s.matrix = AVCOL_SPC_BT2020_NCL;
  }
  if (s.primaries == AVCOL_PRI_UNSPECIFIED || s.primaries == AVCOL_PRI_RESERVED ||
      s.primaries == AVCOL_PRI_RESERVED0) {
    s.primaries = AVCOL_PRI_BT2020;
  }
  // Only a stream that states full range is taken as such; an unstated range counts as limited.
  if (s.range != AVCOL_RANGE_JPEG) s.range = AVCOL_RANGE_MPEG;
  return s;
}

}  // namespace

bool ToneMapper::Init(const PictureFormat& format, AVPixelFormat from, int threads,
                      std::string* error) {
  Release();
  sourceWidth = format.sourceWidth;
  sourceHeight = format.sourceHeight;
  width = format.width;
  height = format.height;
  const PictureColour c = HdrSourceColour(format.source);
  // zscale takes FFmpeg's own numbers for each colour property.
  char text[512];
  // The range is translated, not passed on: FFmpeg numbers limited 1 and full 2, while zscale
  // takes 0 and 1. The transfer is passed as the stream states it, since HdrSourceColour fills in
  // only the other properties.
  std::snprintf(text, sizeof text,
                "zscale=tin=%d:pin=%d:min=%d:rin=%d:t=linear:npl=100:p=bt709,format=gbrpf32le,"
                "tonemap=tonemap=hable,"
                "zscale=w=%d:h=%d:f=bicubic:t=bt709:m=bt709:r=tv,format=yuv420p",
                static_cast<int>(format.source.transfer), static_cast<int>(c.primaries),
                static_cast<int>(c.matrix), c.range == AVCOL_RANGE_JPEG ? 1 : 0, width, height);
  chain = text;

  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what;
    Release();
    return false;
  };
  std::string why;
  filters = LoadFilterLibrary(&why);
  if (filters == nullptr) return fail("libavfilter cannot be loaded: " + why);
  const FilterLibrary& f = *filters;
  const AVFilter* bufferFilter = f.avfilter_get_by_name("buffer");
  const AVFilter* sinkFilter = f.avfilter_get_by_name("buffersink");
  // Looked up beforehand so that the error can name the cause, which a failed parse would not.
  if (f.avfilter_get_by_name("zscale") == nullptr || f.avfilter_get_by_name("tonemap") == nullptr) {
    return fail("this FFmpeg has no zscale or tonemap filter");
  }
  graph = f.avfilter_graph_alloc();
  in = av_frame_alloc();
  result = av_frame_alloc();
  if (graph == nullptr || in == nullptr || result == nullptr) return fail("out of memory");
  // Before the first filter is made: the graph's thread pool is made with it.
  graph->nb_threads = std::max(threads, 1);
  graph->thread_type = AVFILTER_THREAD_SLICE;

  char args[160];
  // The time base is a mere placeholder, as pictures are converted one by one. The aspect is the
  // one Convert sets on its frames.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                sourceWidth, sourceHeight, static_cast<int>(from));
  if (f.avfilter_graph_create_filter(&source, bufferFilter, "in", args, nullptr, graph) < 0 ||
      f.avfilter_graph_create_filter(&sink, sinkFilter, "out", nullptr, nullptr, graph) < 0) {
    return fail("the graph's ends cannot be made");
  }
  AVFilterInOut* outputs = f.avfilter_inout_alloc();
  AVFilterInOut* inputs = f.avfilter_inout_alloc();
  if (outputs == nullptr || inputs == nullptr) {
    f.avfilter_inout_free(&outputs);
    f.avfilter_inout_free(&inputs);
    return fail("out of memory");
  }
  // The names are seen from outside the chain: outputs is the open end of the source, which feeds
  // the chain's first filter, and inputs is the sink that takes its last. The strings are
  // duplicated because avfilter_inout_free frees them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  // The parser may change both lists, so it takes their addresses, and what is left is freed
  // whether or not it succeeded.
  int rc = f.avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
  f.avfilter_inout_free(&outputs);
  f.avfilter_inout_free(&inputs);
  if (rc < 0) return fail("the tone-mapping chain cannot be parsed");
  if (f.avfilter_graph_config(graph, nullptr) < 0) {
    return fail("the tone-mapping chain cannot take this picture format");
  }
  input = from;
  return true;
}

bool ToneMapper::Convert(const AVFrame* frame, uint8_t* out) {
  if (graph == nullptr || frame->format != input) return false;
  // A new reference shares the pixels but has its own fields, so the size and aspect set below do
  // not alter the caller's frame.
  if (av_frame_ref(in, frame) < 0) return false;
  // The even part of an odd size, as the graph was made for.
  in->width = sourceWidth;
  in->height = sourceHeight;
  in->sample_aspect_ratio = AVRational{1, 1};
  // On success the source takes over the reference and leaves in empty for the next call; on
  // failure it is still held here and must be dropped.
  if (filters->av_buffersrc_add_frame(source, in) < 0) {
    av_frame_unref(in);
    return false;
  }
  if (filters->av_buffersink_get_frame(sink, result) < 0) return false;
  bool ok =
      result->format == AV_PIX_FMT_YUV420P && result->width == width && result->height == height;
  // The caller's buffer is written only when format and size are as expected, since the copy
  // relies on them.
  if (ok) CopyPicture(out, result->data, result->linesize, width, height);
  av_frame_unref(result);
  return ok;
}

}  // namespace zorvex
