// SPDX-License-Identifier: LGPL-2.1-or-later
// The styled look's side of the Demuxer: the embedded ASS/SSA stream's
// header and events, and the fonts attached to the file, handed to libass.
#include <cctype>
#include <cstring>
#include <string>

#include "demux/demuxer.h"
#include "subtitles/presentation/styled_subtitles.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace zorvex {

namespace {

// Gives a StyledSubtitles object what it needs to draw an embedded ASS or SSA stream.
// UseStyledSubtitles passes it the stream's header and the attached fonts, and keeps it only when
// the codec fits. FeedStyledSubtitle then sends it the packets, and its result tells
// DecodeSubtitle whether the packet is dealt with or must be decoded and drawn there.
bool IsAssCodec(AVCodecID id) { return id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA; }

// Attachments that are fonts, by MIME type or by extension (Matroska files
// label them either way).
bool IsFontAttachment(const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_ATTACHMENT) return false;
  if (par->codec_id == AV_CODEC_ID_TTF || par->codec_id == AV_CODEC_ID_OTF) return true;
  const AVDictionaryEntry* mime = av_dict_get(stream->metadata, "mimetype", nullptr, 0);
  if (mime != nullptr && mime->value != nullptr) {
    // The match is case-sensitive; a type that fails it still gets its chance by file name below.
    const std::string m = mime->value;
    if (m.find("font") != std::string::npos || m == "application/x-truetype-font" ||
        m == "application/vnd.ms-opentype") {
      return true;
    }
  }
  // Some muxers write fonts as application/octet-stream: the name tells.
  const AVDictionaryEntry* name = av_dict_get(stream->metadata, "filename", nullptr, 0);
  if (name == nullptr || name->value == nullptr) return false;
  const size_t length = std::strlen(name->value);
  // For "Arial.TTF" the length is 9 and the dot is at 5, so the last three letters are taken and
  // lowered to "ttf".
  if (length < 4 || name->value[length - 4] != '.') return false;
  std::string extension(name->value + length - 3);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc";
}

}  // namespace

void Demuxer::AddAttachedFonts(StyledSubtitles& styled) const {
  if (av == nullptr || av->context == nullptr) return;
  const AVFormatContext* ctx = av->context;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* stream = ctx->streams[i];
    if (!IsFontAttachment(stream)) continue;
    const AVCodecParameters* par = stream->codecpar;
    // FFmpeg keeps an attachment's bytes in extradata, so without it there is no font to add.
    if (par->extradata == nullptr || par->extradata_size <= 0) continue;
    const AVDictionaryEntry* name = av_dict_get(stream->metadata, "filename", nullptr, 0);
    styled.AddFont(name != nullptr && name->value != nullptr ? name->value : "attached",
                   par->extradata, static_cast<size_t>(par->extradata_size));
  }
}

bool Demuxer::UseStyledSubtitles(const std::shared_ptr<StyledSubtitles>& styled) {
  // Dropped first, so that a false return leaves FeedStyledSubtitle declining packets.
  styledSubtitles.reset();
  if (styled == nullptr || av == nullptr || av->subtitleStream == nullptr) return false;
  const AVCodecParameters* par = av->subtitleStream->codecpar;
  if (!IsAssCodec(par->codec_id)) return false;
  // A negative size would become a huge size_t, hence the 0.
  styled->AddHeader(par->extradata, par->extradata_size > 0 ? static_cast<size_t>(par->extradata_size) : 0);
  AddAttachedFonts(*styled);
  styledSubtitles = styled;
  return true;
}

bool Demuxer::FeedStyledSubtitle(const AVPacket* packet) {
  if (styledSubtitles == nullptr || packet->data == nullptr || packet->size <= 0) return false;
  // An event without a time cannot be placed. True drops it, where false would have DecodeSubtitle
  // draw it as a bitmap.
  if (packet->pts == AV_NOPTS_VALUE) return true;
  const AVRational ms{1, 1000};
  // In a 1/90000 time base, a pts of 180000 becomes 2000 ms.
  const int64_t start = av_rescale_q(packet->pts, av->subtitleStream->time_base, ms);
  const int64_t duration = av_rescale_q(packet->duration, av->subtitleStream->time_base, ms);
  styledSubtitles->AddEvent(packet->data, static_cast<size_t>(packet->size), start, duration);
  return true;
}

}  // namespace zorvex
