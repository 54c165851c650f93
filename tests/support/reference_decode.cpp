// SPDX-License-Identifier: LGPL-2.1-or-later
// Decodes a clip without the library's pipeline, for comparing the bytes
// the library delivers.
#include "tests/support/reference_decode.h"

#include <cstdio>
#include <algorithm>

#include "demux/demuxer.h"
#include "tests/support/host_harness.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zorvex::test {

double ReferenceAudioSeconds(const std::string& clip) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + clip +
                          "' -map 0:a:0 -af 'pan=mono|c0=c0' -f s16le -ar 48000 -";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return -1.0;
  char chunk[65536];
  size_t bytes = 0;
  for (size_t n; (n = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) bytes += n;
  if (pclose(pipe) != 0) return -1.0;
  return static_cast<double>(bytes / 2) / 48000.0;
}

std::vector<uint32_t> ReferencePictureCrcs(const std::string& clip) {
  std::vector<uint32_t> crcs;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) < 0) return crcs;
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[v]->codecpar);
  avcodec_open2(dec, codec, nullptr);
  // The library shows the even part of an odd size.
  const int w = dec->width & ~1, h = dec->height & ~1;
  SwsContext* sws = nullptr;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  av_image_alloc(planes, strides, w, h, AV_PIX_FMT_YUV420P, 32);
  std::vector<uint8_t> picture(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1));
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(dec, frame) >= 0) {
      if (sws == nullptr) {
        sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                             AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      }
      sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
      // FFmpeg's own copy, not the library's CopyPicture that the bytes are checked against.
      av_image_copy_to_buffer(picture.data(), static_cast<int>(picture.size()), planes, strides,
                              AV_PIX_FMT_YUV420P, w, h, 1);
      crcs.push_back(Crc32(picture.data(), picture.size()));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == v && avcodec_send_packet(dec, packet) >= 0) receive();
    av_packet_unref(packet);
  }
  avcodec_send_packet(dec, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_freep(&planes[0]);
  sws_freeContext(sws);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return crcs;
}

std::vector<int16_t> ReferenceAudio(const std::string& clip, int k) {
  std::vector<int16_t> pcm;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) < 0) return pcm;
  avformat_find_stream_info(fmt, nullptr);
  const int a = NthStreamOfType(fmt, AVMEDIA_TYPE_AUDIO, k);
  if (a < 0) {
    avformat_close_input(&fmt);
    return pcm;
  }
  const AVCodecParameters* par = fmt->streams[a]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, par);
  avcodec_open2(dec, codec, nullptr);
  SwrContext* swr = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(dec, frame) >= 0) {
      if (swr == nullptr) {
        swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                            &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                            frame->sample_rate, 0, nullptr);
        swr_init(swr);
      }
      const size_t at = pcm.size();
      const int channels = frame->ch_layout.nb_channels;
      pcm.resize(at + static_cast<size_t>(frame->nb_samples + 64) * channels);
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data() + at)};
      const int got = swr_convert(swr, out, frame->nb_samples + 64,
                                  const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
      pcm.resize(at + static_cast<size_t>(std::max(got, 0)) * channels);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == a && avcodec_send_packet(dec, packet) >= 0) receive();
    av_packet_unref(packet);
  }
  avcodec_send_packet(dec, nullptr);
  receive();
  swr_free(&swr);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return pcm;
}

double ReferenceSoundSeconds(const std::string& clip) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) < 0) return -1.0;
  avformat_find_stream_info(fmt, nullptr);
  const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (a < 0) {
    avformat_close_input(&fmt);
    return -1.0;
  }
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[a]->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[a]->codecpar);
  double seconds = -1.0;
  if (avcodec_open2(dec, codec, nullptr) >= 0) {
    seconds = 0.0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
      while (avcodec_receive_frame(dec, frame) >= 0) {
        if (frame->sample_rate > 0)
          seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fmt, packet) >= 0) {
      if (packet->stream_index == a && avcodec_send_packet(dec, packet) >= 0) receive();
      av_packet_unref(packet);
    }
    avcodec_send_packet(dec, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return seconds;
}

}  // namespace zorvex::test
