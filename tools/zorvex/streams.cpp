#include "tools/zorvex/streams.h"

#include "demux/demuxer.h"
#include "subtitles/presentation/find_external_subtitle.h"
#include "tools/zorvex/text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace zorvex::tool {

namespace {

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
  if (r.num <= 0 || r.den <= 0) return "";
  return std::to_string(r.num) + separator + std::to_string(r.den);
}

StreamEntry Describe(const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  StreamEntry e;
  e.index = stream->index;
  e.kind = KindName(par->codec_type);
  e.codec = avcodec_get_name(par->codec_id);
  if (const AVCodec* decoder = avcodec_find_decoder(par->codec_id)) e.decoder = decoder->name;
  if (const AVDictionaryEntry* lang = av_dict_get(stream->metadata, "language", nullptr, 0)) {
    e.language = lang->value;
  }
  e.isDefault = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    e.width = par->width;
    e.height = par->height;
    e.frameRate =
        Ratio(stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate, '/');
    e.sampleAspectRatio = Ratio(par->sample_aspect_ratio, ':');
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    e.sampleRate = par->sample_rate;
    e.channels = par->ch_layout.nb_channels;
  }
  return e;
}

// The streams the library's demuxer opens for path, as Open would.
void FillLibraryChoice(const std::string& path, const TrackOptions& tracks,
                       StreamListing* listing) {
  const std::u16string path16 = Utf8ToUtf16(path);
  Demuxer demuxer;
  // As the library hands the choice to its demuxer.
  demuxer.audioTrack = tracks.audioTrack;
  demuxer.subtitleTrack = tracks.subtitleSource == kSubtitleDefault ? 0
                          : tracks.subtitleSource == kSubtitleTrack ? tracks.subtitleTrack
                                                                    : -1;
  if (demuxer.Init(path16) != 0) return;
  listing->videoStream = demuxer.av->videoIndex;
  listing->audioStream = demuxer.av->audioIndex;
  if (demuxer.subtitlesEnabled) listing->subtitleStream = demuxer.av->subtitleIndex;
  demuxer.UnInit();
  // A subtitle file beside the media (or one named) turns the embedded subtitles off.
  const std::u16string beside =
      tracks.subtitleSource == kSubtitleDefault ? FindSubtitleFileFor(path16)
      : tracks.subtitleSource == kSubtitleFile  ? Utf8ToUtf16(tracks.subtitleFile)
                                                : std::u16string();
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
  if (rc >= 0) rc = avformat_find_stream_info(ctx, nullptr);
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof(text));
    listing.error = text;
    avformat_close_input(&ctx);
    return listing;
  }
  listing.opened = true;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    listing.streams.push_back(Describe(ctx->streams[i]));
  avformat_close_input(&ctx);
  FillLibraryChoice(path, tracks, &listing);
  return listing;
}

}  // namespace zorvex::tool
