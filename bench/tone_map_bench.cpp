// SPDX-License-Identifier: LGPL-2.1-or-later
// What tone mapping costs: HDR pictures converted to SDR (demux/tone_mapper.h)
// against the plain conversion of the same pictures to 8-bit I420, and
// whether the whole video path (decode and conversion, as the Demuxer runs
// them) still keeps up with the stream's rate.
//
// Usage: zorvex_tone_map_bench CLIP...   (HDR clips: PQ or HLG)
// Prints one line per figure: "figure | ours | anchor | ratio".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demux/decoder_threads.h"
#include "demux/demuxer.h"
#include "demux/tone_mapper.h"
#include "runtime/cpu_features.h"
#include "runtime/text_codec.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace zorvex {
namespace {

using Clock = std::chrono::steady_clock;

// Sorts its own copy. An even count gives the upper middle value: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Up to `count` decoded pictures of the clip's video, decoded on one thread
// so that nothing else runs while the conversions are timed.
std::vector<AVFrame*> DecodeSome(const std::string& clip, int count, AVCodecContext** keep,
                                 double* fps) {
  std::vector<AVFrame*> frames;
  AVFormatContext* fmt = nullptr;
  // On failure the list is empty and *keep is left as the caller set it.
  if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) < 0) return frames;
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* st = fmt->streams[v];
  *fps = av_q2d(st->avg_frame_rate);
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, st->codecpar);
  dec->thread_count = 1;
  avcodec_open2(dec, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  while (static_cast<int>(frames.size()) < count && av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == v && avcodec_send_packet(dec, packet) >= 0) {
      // One packet can yield several pictures, so the limit is checked here as well as in the
      // outer loop.
      while (static_cast<int>(frames.size()) < count && avcodec_receive_frame(dec, frame) >= 0) {
        // The clone holds its own reference to the picture data, so it outlives the unref of the
        // reused frame. The caller frees the clones.
        frames.push_back(av_frame_clone(frame));
        av_frame_unref(frame);
      }
    }
    av_packet_unref(packet);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  // Only the file is closed. The decoder goes out through keep, because ConversionCost reads the
  // size and colour from it and then frees it.
  avformat_close_input(&fmt);
  *keep = dec;
  return frames;
}

// The library's plain conversion: bicubic to 8-bit I420 at the same size,
// sliced on `threads`.
SwsContext* PlainScaler(int w, int h, AVPixelFormat from, int threads) {
  // The options have to be in place before sws_init_context, which builds the scaler from them.
  // The caller frees the result.
  SwsContext* c = sws_alloc_context();
  av_opt_set_int(c, "srcw", w, 0);
  av_opt_set_int(c, "srch", h, 0);
  av_opt_set_int(c, "src_format", from, 0);
  av_opt_set_int(c, "dstw", w, 0);
  av_opt_set_int(c, "dsth", h, 0);
  av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(c, "threads", threads, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

// Times three conversions of the same decoded pictures: plain, tone-mapped on the threads the
// budget grants, and tone-mapped on all usable cores. Decoding is done beforehand, so it is in
// none of the figures.
void ConversionCost(const std::string& clip, const std::string& label) {
  AVCodecContext* dec = nullptr;
  double fps = 0.0;
  std::vector<AVFrame*> frames = DecodeSome(clip, 12, &dec, &fps);
  if (frames.empty()) {
    std::printf("%s: cannot decode\n", clip.c_str());
    return;
  }
  // Rounded down to even, since 4:2:0 chroma has half the luma's width and height: 1081 becomes
  // 1080.
  const int w = dec->width & ~1, h = dec->height & ~1;
  const int cores = UsableCores();
  // What one instance on this machine gets: the decoder's count first, the
  // tone mapping's from what the budget has left.
  DecoderThreadBudget& budget = DecoderThreadBudget::Process();
  const int decoderThreads = budget.Take(AutomaticDecoderThreads(w, h, fps, cores));
  const int mapThreads = budget.Take(ToneMapThreads(w, h, fps, cores));
  // Alignment 1 means rows without padding: 1920x1080 takes 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
  const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
  std::vector<uint8_t> out(static_cast<size_t>(size));

  SourcePicture src;
  src.width = dec->width;
  src.height = dec->height;
  src.format = dec->pix_fmt;
  src.sampleAspect = dec->sample_aspect_ratio;
  src.colour = {dec->colorspace, dec->color_range, dec->color_primaries, dec->color_trc};
  const PictureFormat format = ChoosePictureFormat(src, false, kMaxPictureSide);
  SwsContext* plain =
      PlainScaler(w, h, static_cast<AVPixelFormat>(frames[0]->format), decoderThreads);
  if (plain == nullptr) return;
  // Gives null, with the reason printed, when the mapper cannot be set up. Both returns spell out
  // a unique_ptr because a lambda's deduced return type must be the same at each of them.
  auto mapperOn = [&](int threads) {
    auto m = std::make_unique<ToneMapper>();
    std::string why;
    if (!m->Init(format, static_cast<AVPixelFormat>(frames[0]->format), threads, &why)) {
      std::printf("%s: no tone mapping: %s\n", clip.c_str(), why.c_str());
      return std::unique_ptr<ToneMapper>();
    }
    return m;
  };
  // The two mappers differ only in their thread count, so comparing them shows what the remaining
  // cores would bring.
  std::unique_ptr<ToneMapper> granted = mapperOn(mapThreads);
  std::unique_ptr<ToneMapper> allCores = mapperOn(cores);
  if (!granted || !allCores) return;
  AVFrame* target = av_frame_alloc();
  target->format = AV_PIX_FMT_YUV420P;
  target->width = w;
  target->height = h;
  // Sets only the plane pointers and row sizes (1920 and 960 for a 1920-wide picture); the memory
  // still belongs to out.
  av_image_fill_arrays(target->data, target->linesize, out.data(), AV_PIX_FMT_YUV420P, w, h, 1);

  std::vector<double> plainMs, grantedMs, allMs;
  // Measures elapsed time, not CPU time, so work split over threads counts by how long the picture
  // waits for it.
  auto timeOne = [](auto&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  // Alternating, so a change in the machine's load falls on all three.
  for (int round = 0; round < 3; ++round) {
    // With 12 pictures and three rounds, each median is taken over 36 times.
    for (AVFrame* f : frames) {
      plainMs.push_back(timeOne([&] { sws_scale_frame(plain, target, f); }));
      grantedMs.push_back(timeOne([&] { granted->Convert(f, out.data()); }));
      allMs.push_back(timeOne([&] { allCores->Convert(f, out.data()); }));
    }
  }
  // The time one picture may take at the clip's rate: 25 per second gives 40 ms. A clip without a
  // known rate is treated as 30 per second.
  const double budgetMs = 1000.0 / (fps > 0 ? fps : 30.0);
  const double p = Median(plainMs), g = Median(grantedMs), a = Median(allMs);
  std::printf(
      "%s: conversion ms per picture, tone-mapped (%d threads, the budget's share) vs "
      "plain 8-bit (%d threads) | %.1f | %.1f | %.2fx\n",
      label.c_str(), mapThreads, decoderThreads, g, p, g / p);
  std::printf(
      "%s: conversion ms per picture, tone-mapped on all %d cores vs plain 8-bit | %.1f | "
      "%.1f | %.2fx\n",
      label.c_str(), cores, a, p, a / p);
  // Here a ratio below 1 means the conversion fits its slot: 20 ms in a 40 ms slot prints 0.50x.
  // In the two lines above, the ratio is the cost relative to the plain conversion.
  std::printf(
      "%s: tone-mapped conversion alone (%d threads) vs the picture's slot of %.1f ms | "
      "%.1f | %.1f | %.2fx\n",
      label.c_str(), mapThreads, budgetMs, g, budgetMs, g / budgetMs);
  av_frame_free(&target);
  sws_freeContext(plain);
  // Both grants go back, so that the next clip is not left with a smaller share of the process's
  // budget.
  budget.Give(mapThreads);
  budget.Give(decoderThreads);
  // Taken by reference because av_frame_free also clears the pointer it is given.
  for (AVFrame*& f : frames) av_frame_free(&f);
  avcodec_free_context(&dec);
}

// Takes every picture at once: the Demuxer runs as fast as decoding and
// conversion allow.
class Sink : public DemuxerInterface {
 public:
  int OnVideoFrame(const uint8_t*, int size, int, int, int, double) override {
    ++pictures;
    return size;
  }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override { return size; }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return true; }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    // The wait in PathRate ends on this code alone.
    if (code == 5) ended = true;
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }
  std::atomic<int> pictures{0};
  std::atomic<bool> ended{false};
};

// Pictures a second through decode and conversion, with threads as an
// instance gets them.
double PathRate(const std::string& clip, bool keepHdr) {
  // The listener is set before Start, so the first picture is already counted. A clip that fails
  // to open gives a rate of 0, which enters the medians like any other.
  Demuxer demuxer;
  Sink sink;
  demuxer.SetHdrPassthrough(keepHdr);
  if (demuxer.Init(Utf8ToUtf16(clip)) != 0) return 0.0;
  demuxer.listener = &sink;
  // Started after Init, so opening the file is not part of the rate.
  const auto t0 = Clock::now();
  demuxer.Start();
  while (!sink.ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Read before Stop and UnInit, which keeps the shutdown out of the figure. The polling can add
  // about 2 ms.
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  demuxer.Stop();
  demuxer.UnInit();
  return sink.pictures / s;
}

// Compares the throughput of the whole path with the clip's own average rate, once with the HDR
// values kept and once tone-mapped.
void RealTime(const std::string& clip, const std::string& label) {
  AVFormatContext* fmt = nullptr;
  double fps = 0.0;
  if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) == 0) {
    avformat_find_stream_info(fmt, nullptr);
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    fps = av_q2d(fmt->streams[v]->avg_frame_rate);
    avformat_close_input(&fmt);
  }
  std::vector<double> mapped, kept;
  // The two modes take turns, so a change in the machine's load falls on both.
  for (int round = 0; round < 3; ++round) {
    kept.push_back(PathRate(clip, true));
    mapped.push_back(PathRate(clip, false));
  }
  const double m = Median(mapped), k = Median(kept);
  // The ratio is the share of the speed that remains with tone mapping: 48 against 60 pictures a
  // second prints 0.80x.
  std::printf(
      "%s: decode + conversion, pictures/s, tone-mapped vs values kept (median of 3) | "
      "%.1f | %.1f | %.2fx\n",
      label.c_str(), m, k, m / k);
  std::printf("%s: real time (%.0f pictures/s) with tone mapping: %s; without: %s\n", label.c_str(),
              fps, m >= fps ? "holds" : "does not hold", k >= fps ? "holds" : "does not hold");
}

}  // namespace
}  // namespace zorvex

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string clip = argv[i];
    // Without a slash find_last_of gives npos, and adding 1 wraps it to 0, so the whole name is
    // kept. "a/b.mkv" gives "b.mkv".
    std::string label = clip.substr(clip.find_last_of('/') + 1);
    zorvex::ConversionCost(clip, label);
    zorvex::RealTime(clip, label);
  }
  return 0;
}
