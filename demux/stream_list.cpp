// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/stream_list.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/text_codec.h"

namespace zorvex {

// Keeps a copy of the audio and subtitle streams of a format context, which Describe reads under a
// lock. Take builds the new list in locals and holds the lock just while moving it in.
// TakeIfChanged compares the context with the stream count and tag pointers remembered by the last
// Take, and calls Take again when they differ. Those remembered values are used outside the lock,
// so Take, TakeIfChanged and Clear must not run at once on different threads.
void CopyTagText(char* field, size_t capacity, const char* value) {
  if (capacity == 0) return;
  std::memset(field, 0, capacity);
  if (value == nullptr || *value == '\0') return;
  // The header promises UTF-8: a tag in another encoding, or broken, must
  // not reach a host (or a JSON writer) as it is.
  const std::string text = Utf16ToUtf8(Utf8ToUtf16(value));
  // With capacity 4 and a text of bytes 61 62 C3 A9, n starts at 3; byte 3 is a continuation byte,
  // so the loop steps back to 2 and only "ab" is stored.
  size_t n = std::min(text.size(), capacity - 1);
  while (n > 0 && n < text.size() && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
}

namespace {

const char* Tag(const AVDictionary* tags, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(tags, key, nullptr, 0);
  return e != nullptr ? e->value : nullptr;
}

}  // namespace

void StreamListCopy::Take(const AVFormatContext* ctx) {
  std::vector<Copied> fresh;
  std::vector<const AVDictionary*> tags;
  if (ctx != nullptr) {
    tags.reserve(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* st = ctx->streams[i];
      // Pushed before the type filter, so that tagsSeen[i] belongs to ctx->streams[i] whatever its
      // type; TakeIfChanged relies on that.
      tags.push_back(st->metadata);
      const AVMediaType type = st->codecpar->codec_type;
      if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
      Copied c{static_cast<int>(i), StreamEntry{}};
      c.entry.kind = type == AVMEDIA_TYPE_AUDIO ? kStreamAudio : kStreamSubtitle;
      if ((st->disposition & AV_DISPOSITION_DEFAULT) != 0) c.entry.flags |= kStreamDefault;
      CopyTagText(c.entry.language, sizeof c.entry.language, Tag(st->metadata, "language"));
      CopyTagText(c.entry.title, sizeof c.entry.title, Tag(st->metadata, "title"));
      const char* name = avcodec_get_name(st->codecpar->codec_id);
      std::memcpy(c.entry.codec, name, std::min(std::strlen(name), sizeof c.entry.codec - 1));
      fresh.push_back(c);
    }
  }
  // 1-based among the streams of their kind.
  int audio = 0, subtitle = 0;
  // Audio, subtitle, audio are numbered 1, 1, 2.
  for (Copied& c : fresh) c.entry.index = c.entry.kind == kStreamAudio ? ++audio : ++subtitle;
  streamsSeen = ctx != nullptr ? ctx->nb_streams : 0;
  tagsSeen = std::move(tags);
  std::lock_guard g(lock);
  streams = std::move(fresh);
}

void StreamListCopy::TakeIfChanged(AVFormatContext* ctx) {
  if (ctx == nullptr) return;
  bool changed = ctx->nb_streams != streamsSeen;
  for (unsigned i = 0; i < ctx->nb_streams && !changed; ++i) {
    AVStream* st = ctx->streams[i];
    // The old tag pointer is compared but not followed: its dictionary may already be freed.
    changed = (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) != 0 ||
              i >= tagsSeen.size() || st->metadata != tagsSeen[i];
  }
  if (!changed) return;
  // The flag is ours to clear once handled.
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    ctx->streams[i]->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
  }
  Take(ctx);
}

void StreamListCopy::Clear() {
  streamsSeen = 0;
  tagsSeen.clear();
  std::lock_guard g(lock);
  streams.clear();
}

int StreamListCopy::Describe(StreamEntry* out, int capacity, int audioIndex, int subtitleIndex,
                             bool subtitlesShown) const {
  std::lock_guard g(lock);
  const int total = static_cast<int>(streams.size());
  // A null out or a small capacity limits only what is written; the full count is still returned.
  for (int k = 0; k < total && k < capacity && out != nullptr; ++k) {
    const Copied& c = streams[static_cast<size_t>(k)];
    out[k] = c.entry;
    // The arguments are stream numbers in the file, not the 1-based entry.index.
    const bool playing = c.entry.kind == kStreamAudio ? c.number == audioIndex
                                                      : c.number == subtitleIndex && subtitlesShown;
    if (playing) out[k].flags |= kStreamPlays;
  }
  return total;
}

}  // namespace zorvex
