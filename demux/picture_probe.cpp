// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/picture_probe.h"

#include "demux/input_guard.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zorvex {

namespace {

// The second context's stream that is `wanted` of the first: the same id
// (a TS's PID, an MKV's track number) and kind, else the same place.
int SameStream(const AVFormatContext* probe, const AVStream* wanted, int index) {
  for (unsigned i = 0; i < probe->nb_streams; ++i) {
    const AVStream* s = probe->streams[i];
    if (s->id == wanted->id && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      return static_cast<int>(i);
    }
  }
  if (index < static_cast<int>(probe->nb_streams) &&
      probe->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    return index;
  }
  return -1;
}

void TakePicture(const AVFrame* frame, AVCodecParameters* par) {
  par->width = frame->width;
  par->height = frame->height;
  par->format = frame->format;
  if (par->sample_aspect_ratio.num == 0) par->sample_aspect_ratio = frame->sample_aspect_ratio;
  if (par->color_range == AVCOL_RANGE_UNSPECIFIED) par->color_range = frame->color_range;
  if (par->color_space == AVCOL_SPC_UNSPECIFIED) par->color_space = frame->colorspace;
  if (par->color_primaries == AVCOL_PRI_UNSPECIFIED) par->color_primaries = frame->color_primaries;
  if (par->color_trc == AVCOL_TRC_UNSPECIFIED) par->color_trc = frame->color_trc;
  if (par->chroma_location == AVCHROMA_LOC_UNSPECIFIED) {
    par->chroma_location = frame->chroma_location;
  }
}

}  // namespace

bool PictureUnknown(const AVCodecParameters* par) {
  return par->width <= 0 || par->height <= 0 || par->format < 0;
}

bool ProbeFirstPicture(AVFormatContext* ctx, int index, InputGuard* guard, int64_t maxBytes) {
  AVStream* stream = ctx->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return false;
  AVFormatContext* probe = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int rc = OpenGuardedInput(&probe, guard, &options);
  av_dict_free(&options);
  if (rc < 0 || probe == nullptr) return false;
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool found = false;
  if (dec != nullptr && packet != nullptr && frame != nullptr &&
      avcodec_parameters_to_context(dec, stream->codecpar) >= 0) {
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = 1;  // a picture as soon as it is complete
    if (avcodec_open2(dec, codec, nullptr) >= 0) {
      auto receive = [&] {
        while (!found && avcodec_receive_frame(dec, frame) >= 0) {
          found = frame->width > 0 && frame->height > 0 && frame->format >= 0;
          if (found) TakePicture(frame, stream->codecpar);
          av_frame_unref(frame);
        }
      };
      int v = -1;
      unsigned skipped = 0;  // streams told to be skipped so far
      while (!found && avio_tell(probe->pb) <= maxBytes) {
        // Streams may appear as the reading goes (a TS's): only the video's
        // packets are handed out, the demuxer skips the rest.
        if (v < 0) v = SameStream(probe, stream, index);
        for (; v >= 0 && skipped < probe->nb_streams; ++skipped) {
          if (static_cast<int>(skipped) != v) probe->streams[skipped]->discard = AVDISCARD_ALL;
        }
        if (av_read_frame(probe, packet) < 0) {
          // The end of the file: what the decoder still holds.
          if (v >= 0 && avcodec_send_packet(dec, nullptr) >= 0) receive();
          break;
        }
        if (packet->stream_index == v && avcodec_send_packet(dec, packet) >= 0) receive();
        av_packet_unref(packet);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&dec);
  avformat_close_input(&probe);
  return found;
}

}  // namespace zorvex
