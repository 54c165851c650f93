// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/streams.h"

#include "demux/demuxer.h"
#include "runtime/text_codec.h"
#include "subtitles/presentation/find_external_subtitle.h"
#include "tools/zorvex/text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

namespace zorvex::tool {

namespace {

// Builds a listing of a media file in two passes over the same path. The first opens it with
// FFmpeg and copies the container's facts and one entry per stream into plain values, so nothing
// in the listing points into the format context once that is closed. The second runs the library's
// own demuxer with the caller's track options and records which streams it picks, then lets an
// external subtitle file override the embedded one. When FFmpeg fails, only the error text is
// filled in and the second pass is skipped; when the library's demuxer fails, the FFmpeg part
// still stands.
std::string KindName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    case AVMEDIA_TYPE_DATA:
      return "data";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "attachment";
    default:
      return "unknown";
  }
}

std::string Ratio(AVRational r, char separator) {
  // FFmpeg marks an unknown ratio with a zero part such as 0/1, so this yields "" and not a
  // meaningless "0/1".
  if (r.num <= 0 || r.den <= 0) return "";
  return std::to_string(r.num) + separator + std::to_string(r.den);
}

StreamEntry Describe(const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  StreamEntry e;
  e.index = stream->index;
  e.kind = KindName(par->codec_type);
  e.codec = avcodec_get_name(par->codec_id);
  // The lookup gives null when this FFmpeg build has no decoder for the codec. The name can differ
  // from the codec's, as libdav1d does for av1.
  if (const AVCodec* decoder = avcodec_find_decoder(par->codec_id)) e.decoder = decoder->name;
  // The entry belongs to the stream's dictionary, which goes away with the context, so its value
  // is copied.
  if (const AVDictionaryEntry* lang = av_dict_get(stream->metadata, "language", nullptr, 0)) {
    e.language = lang->value;
  }
  e.isDefault = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
  if (const AVDictionaryEntry* title = av_dict_get(stream->metadata, "title", nullptr, 0)) {
    e.title = title->value;  // JsonString makes it valid UTF-8
  }
  e.bitRate = par->bit_rate > 0 ? par->bit_rate : 0;
  if (stream->start_time != AV_NOPTS_VALUE) {
    e.hasStartTime = true;
    // Stream times count in the stream's own time base: 9000 at 1/90000 becomes 100 ms. The flag
    // is needed because 0 and negative starts are real values.
    e.startTimeMs = av_rescale_q(stream->start_time, stream->time_base, AVRational{1, 1000});
  }
  e.attachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    e.width = par->width;
    e.height = par->height;
    // The average rate has a zero numerator when FFmpeg could not work it out; the base rate then
    // stands in.
    e.frameRate =
        Ratio(stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate, '/');
    e.sampleAspectRatio = Ratio(par->sample_aspect_ratio, ':');
    const auto format = static_cast<AVPixelFormat>(par->format);
    // An undetermined format has no descriptor, which leaves the name "" and the depth 0.
    if (const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format)) {
      e.pixelFormat = desc->name;
      // The first component speaks for the format: yuv420p gives 8, yuv420p10le gives 10.
      e.bitDepth = desc->comp[0].depth;
    }
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    e.sampleRate = par->sample_rate;
    e.channels = par->ch_layout.nb_channels;
    // An unspecified order means that only the channel count is known, so channels is set but the
    // layout stays "".
    if (par->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      char layout[64] = {};
      if (av_channel_layout_describe(&par->ch_layout, layout, sizeof(layout)) > 0) {
        e.channelLayout = layout;
      }
    }
    // Only where a sample has a depth: raw PCM, or a lossless codec that states it.
    const int pcmBits = av_get_bits_per_sample(par->codec_id);
    e.bitDepth = pcmBits > 0 ? pcmBits : par->bits_per_raw_sample;
  }
  return e;
}

// The streams the library's demuxer opens for path, as Open would.
void FillLibraryChoice(const std::string& path, const TrackOptions& tracks,
                       StreamListing* listing) {
  const std::u16string path16 = PathToUtf16(path);
  Demuxer demuxer;
  // As the library hands the choice to its demuxer.
  demuxer.audioTrack = tracks.audioTrack;
  // The default source becomes 0, a chosen track keeps its number, and the other sources, a
  // subtitle file among them, become -1.
  demuxer.subtitleTrack = tracks.subtitleSource == kSubtitleDefault ? 0
                          : tracks.subtitleSource == kSubtitleTrack ? tracks.subtitleTrack
                                                                    : -1;
  // The three indices stay -1 and subtitleFile stays empty, even if FFmpeg opened the file.
  if (demuxer.Init(path16) != 0) return;
  // The indices are read before UnInit, while the demuxer still has the file open.
  listing->videoStream = demuxer.VideoIndex();
  listing->audioStream = demuxer.AudioIndex();
  if (demuxer.subtitlesEnabled) listing->subtitleStream = demuxer.SubtitleIndex();
  demuxer.UnInit();
  // A subtitle file beside the media (or one named) turns the embedded subtitles off.
  const std::u16string beside =
      tracks.subtitleSource == kSubtitleDefault ? FindSubtitleFileFor(path16)
      : tracks.subtitleSource == kSubtitleFile  ? Utf8ToUtf16(tracks.subtitleFile)
                                                : std::u16string();
  // Only the default source searches beside the media; an explicitly chosen track is never
  // displaced by a file found there. A named file is taken as given, without a check here that it
  // exists.
  if (!beside.empty()) {
    listing->subtitleFile = Utf16ToUtf8(beside);
    listing->subtitleStream = -1;
  }
}

}  // namespace

StreamListing ListStreams(const std::string& path, const TrackOptions& tracks) {
  StreamListing listing;
  AVFormatContext* ctx = nullptr;
  // "file:" keeps a name such as "http:x.mp4" a local file.
  int rc = avformat_open_input(&ctx, ("file:" + path).c_str(), nullptr, nullptr);
  // Opening reads the header; this call also reads packets to fill in parameters that some
  // containers leave out, so it must come before Describe.
  if (rc >= 0) rc = avformat_find_stream_info(ctx, nullptr);
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof(text));
    listing.error = text;
    // A failed open has already freed the context and set ctx to null, which this call accepts;
    // after a failed stream search it does the real closing.
    avformat_close_input(&ctx);
    return listing;
  }
  listing.opened = true;
  if (ctx->iformat != nullptr) {
    listing.formatName = ctx->iformat->name;
    if (ctx->iformat->long_name != nullptr) listing.formatLongName = ctx->iformat->long_name;
  }
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration >= 0) {
    // The container counts in AV_TIME_BASE units, microseconds: 2500000 becomes 2500 ms. An
    // unknown duration keeps the default of -1.
    listing.fileDurationMs = av_rescale(ctx->duration, 1000, AV_TIME_BASE);
  }
  if (ctx->start_time != AV_NOPTS_VALUE) {
    listing.startTimeMs = av_rescale(ctx->start_time, 1000, AV_TIME_BASE);
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    listing.streams.push_back(Describe(ctx->streams[i]));
  avformat_close_input(&ctx);
  FillLibraryChoice(path, tracks, &listing);
  return listing;
}

}  // namespace zorvex::tool
