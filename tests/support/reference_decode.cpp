// SPDX-License-Identifier: LGPL-2.1-or-later
// Decodes a clip without the library's pipeline, for comparing the bytes
// the library delivers.
#include "tests/support/reference_decode.h"

#include <algorithm>

#include "demux/demuxer.h"
#include "tests/support/host_harness.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zorvex::test {

namespace {

// Opens the clip, picks a stream with `choose(fmt)` (-1 none), opens its
// decoder (one thread), calls `opened(dec)`, then `each(frame)` for every
// frame of the stream from the start and those the drained decoder gives.
// False, with nothing called, when the clip, the stream or its decoder
// cannot be opened.
template <class Choose, class Opened, class Each>
bool DecodeStream(const std::string& clip, Choose choose, Opened opened, Each each) {
  AVFormatContext* fmt = nullptr;
  // avformat_open_input frees the context itself on failure, so nothing is left to release here.
  if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(fmt, nullptr);
  const int index = choose(fmt);
  // A failed step leaves a null pointer that the following steps test, so each failure reaches the
  // shared cleanup below, where the free calls accept null.
  const AVCodec* codec =
      index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
  AVCodecContext* dec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  const bool ok = dec != nullptr &&
                  avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) >= 0 &&
                  avcodec_open2(dec, codec, nullptr) >= 0;
  if (ok) {
    // Comes before the first frame, so a caller can size its buffers from the decoder's
    // dimensions.
    opened(dec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
      // One packet may yield no frame or several; a negative result means the decoder wants more
      // input, is drained or failed.
      while (avcodec_receive_frame(dec, frame) >= 0) {
        each(frame);
        // The frame's data is released here, so `each` must copy what it wants to keep.
        av_frame_unref(frame);
      }
    };
    while (av_read_frame(fmt, packet) >= 0) {
      // Taking all frames after each packet leaves the decoder room for the next one. A packet it
      // rejects is skipped and decoding goes on.
      if (packet->stream_index == index && avcodec_send_packet(dec, packet) >= 0) receive();
      av_packet_unref(packet);
    }
    // A null packet starts draining: frames the decoder still holds for reordering come out in the
    // receive below, and without it the last pictures would be missing.
    avcodec_send_packet(dec, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return ok;
}

int BestStream(AVFormatContext* fmt, AVMediaType type) {
  // Negative when there is no such stream, which DecodeStream takes as none.
  return av_find_best_stream(fmt, type, -1, -1, nullptr, 0);
}

}  // namespace

std::vector<uint32_t> ReferencePictureCrcs(const std::string& clip) {
  std::vector<uint32_t> crcs;
  int w = 0, h = 0;
  SwsContext* sws = nullptr;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  std::vector<uint8_t> picture;
  DecodeStream(
      clip, [](AVFormatContext* fmt) { return BestStream(fmt, AVMEDIA_TYPE_VIDEO); },
      [&](const AVCodecContext* dec) {
        // The library shows the even part of an odd size.
        w = dec->width & ~1;
        h = dec->height & ~1;
        // Rows are aligned to 32 bytes here and may carry padding, whereas picture is sized with
        // alignment 1: 640x360 needs exactly 345600 bytes. The CRC therefore covers no padding.
        av_image_alloc(planes, strides, w, h, AV_PIX_FMT_YUV420P, 32);
        picture.resize(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1));
      },
      [&](const AVFrame* frame) {
        // Made on the first frame, which supplies the source pixel format, and reused for the
        // rest.
        if (sws == nullptr) {
          sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        }
        sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
        // FFmpeg's own copy, not the library's CopyPicture that the bytes are checked against.
        av_image_copy_to_buffer(picture.data(), static_cast<int>(picture.size()), planes, strides,
                                AV_PIX_FMT_YUV420P, w, h, 1);
        crcs.push_back(Crc32(picture.data(), picture.size()));
      });
  // All planes share one allocation that starts at planes[0]. When the clip never opened, both
  // pointers are null and these calls do nothing.
  av_freep(&planes[0]);
  sws_freeContext(sws);
  return crcs;
}

std::vector<int16_t> ReferenceAudio(const std::string& clip, int k) {
  std::vector<int16_t> pcm;
  SwrContext* swr = nullptr;
  DecodeStream(
      clip, [k](AVFormatContext* fmt) { return NthStreamOfType(fmt, AVMEDIA_TYPE_AUDIO, k); },
      [](const AVCodecContext*) {},
      [&](AVFrame* frame) {
        if (swr == nullptr) {
          // Layout and rate are the same on both sides, so only the sample format changes and no
          // resampling takes place.
          swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                              &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                              frame->sample_rate, 0, nullptr);
          swr_init(swr);
        }
        const size_t at = pcm.size();
        const int channels = frame->ch_layout.nb_channels;
        // Grown with 64 spare samples per channel, then cut to what came out: a 1024-sample stereo
        // frame adds 2176 values and keeps 2048 if 1024 are returned.
        pcm.resize(at + static_cast<size_t>(frame->nb_samples + 64) * channels);
        // Interleaved output has a single plane. Its address is taken after the resize, which may
        // move the buffer.
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data() + at)};
        const int got =
            swr_convert(swr, out, frame->nb_samples + 64,
                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        // An error counts as zero samples, so the frame leaves pcm as it was.
        pcm.resize(at + static_cast<size_t>(std::max(got, 0)) * channels);
      });
  swr_free(&swr);
  return pcm;
}

double ReferenceSoundSeconds(const std::string& clip) {
  double seconds = 0.0;
  const bool ok = DecodeStream(
      clip, [](AVFormatContext* fmt) { return BestStream(fmt, AVMEDIA_TYPE_AUDIO); },
      [](const AVCodecContext*) {},
      [&](const AVFrame* frame) {
        if (frame->sample_rate > 0) {
          // Divided per frame, so a rate that changes midway still adds up correctly.
          seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
        }
      });
  return ok ? seconds : -1.0;
}

}  // namespace zorvex::test
