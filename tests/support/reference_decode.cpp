// Decodes a clip without the library's pipeline, for comparing the bytes
// the library delivers.
#include "tests/support/reference_decode.h"

#include "demux/demuxer.h"
#include "tests/support/host_harness.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace zorvex::test {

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
