// SPDX-License-Identifier: LGPL-2.1-or-later
// `zorvex cues`: the cues of a subtitle file as the library's readers see
// them. The only part of the tool built on the static core, since the readers
// are not exported from libzorvex.so.
#include <cstdio>
#include <string>

#include "host/ffmpeg_media_file.h"
#include "runtime/text_codec.h"
#include "subtitles/files/subtitle_format.h"
#include "subtitles/files/subtitle_stream.h"
#include "subtitles/presentation/find_external_subtitle.h"
#include "tools/zorvex/options.h"
#include "tools/zorvex/player.h"
#include "tools/zorvex/text.h"

namespace zorvex::tool {

namespace {

const char* EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf16NoBom:
      return "Utf16NoBom";
    case TextEncoding::Utf16Bom:
      return "Utf16Bom";
    case TextEncoding::Utf8NoBom:
      return "Utf8NoBom";
    case TextEncoding::Utf8Bom:
      return "Utf8Bom";
    case TextEncoding::Ansi:
      return "Ansi";
  }
  return "unknown";
}

const char* FormatName(SubtitleFormat format) {
  switch (format) {
    case SubtitleFormat::Ass:
      return "Ass";
    case SubtitleFormat::Sami:
      return "Sami";
    case SubtitleFormat::SubRip:
      return "SubRip";
    case SubtitleFormat::None:
      return "None";
  }
  return "None";
}

}  // namespace

int RunCues(const CuesOptions& options) {
  if (!CheckMediaFile(options.subtitle)) return kExitFailed;
  if (!options.media.empty() && !CheckMediaFile(options.media)) return kExitFailed;
  std::u16string path = tool::Utf8ToUtf16(options.subtitle);
  SubtitleFormat format = DetectFormat(path);
  std::unique_ptr<SubtitleStream> reader = CreateReader(format, path);
  if (!reader) {
    PrintError("not a subtitle file the library reads (srt, ass, ssa, smi): " + options.subtitle);
    return kExitFailed;
  }
  std::printf("{\"file\":%s,\"format\":\"%s\",\"encoding\":\"%s\"}\n",
              JsonString(options.subtitle).c_str(), FormatName(format),
              EncodingName(reader->GetEncoding()));

  // The readers hand cue text over as multibyte text in the library's ANSI
  // code page (GB18030), which also holds what UTF-16 files give (CP936).
  bool atEnd = false;
  while (!atEnd) {
    SubtitleCue cue;
    if (!reader->NextCue(cue, atEnd)) continue;
    std::printf("{\"start_ms\":%d,\"end_ms\":%d,\"text\":%s}\n", cue.startMs, cue.endMs,
                JsonString(AnsiToUtf8(cue.text)).c_str());
  }
  reader->Close();

  if (!options.media.empty()) {
    const std::u16string chosen = FindSubtitleFileFor(tool::Utf8ToUtf16(options.media));
    std::printf("{\"media\":%s,\"subtitle\":%s}\n", JsonString(options.media).c_str(),
                chosen.empty() ? "null" : JsonString(tool::Utf16ToUtf8(chosen)).c_str());
  }
  return kExitOk;
}

}  // namespace zorvex::tool
