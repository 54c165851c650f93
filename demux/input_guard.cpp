// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/input_guard.h"

#include <cstring>
#include <mutex>

namespace zorvex {

namespace {

// Demuxers that open inputs the file names (or run scripts that do).
constexpr const char* kOpensOtherInputs[] = {
    "avisynth", "concat", "dash", "hls", "image2", "imf", "sdp", "rtsp", "vapoursynth",
};

bool OpensOtherInputs(const char* name) {
  for (const char* n : kOpensOtherInputs) {
    if (std::strcmp(n, name) == 0) return true;
  }
  return false;
}

int Interrupted(void* opaque) {
  const auto* guard = static_cast<const InputGuard*>(opaque);
  return guard->opening && guard->abandon != nullptr && guard->abandon->load() ? 1 : 0;
}

int OpenOnlyTop(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                AVDictionary** options) {
  const auto* guard = static_cast<const InputGuard*>(s->opaque);
  if (guard == nullptr || url == nullptr || guard->url != url) return AVERROR(EPERM);
  if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
  return avio_open2(pb, url, flags, &s->interrupt_callback, options);
}

}  // namespace

const char* PlayableFormats() {
  static std::once_flag once;
  static std::string list;
  std::call_once(once, [] {
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
      // One name per entry: a demuxer's name may itself be a list ("mov,mp4,...").
      if (OpensOtherInputs(f->name)) continue;
      if (!list.empty()) list += ',';
      list += f->name;
    }
  });
  return list.c_str();
}

int OpenGuardedInput(AVFormatContext** ctx, InputGuard* guard, AVDictionary** options) {
  AVFormatContext* s = avformat_alloc_context();
  if (s == nullptr) return AVERROR(ENOMEM);
  s->opaque = guard;
  s->io_open = OpenOnlyTop;
  s->interrupt_callback.callback = Interrupted;
  s->interrupt_callback.opaque = guard;
  av_dict_set(options, "format_whitelist", PlayableFormats(), 0);
  // On failure the context is freed and *ctx left null.
  *ctx = s;
  return avformat_open_input(ctx, guard->url.c_str(), nullptr, options);
}

}  // namespace zorvex
