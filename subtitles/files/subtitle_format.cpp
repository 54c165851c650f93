// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/files/subtitle_format.h"

#include "subtitles/files/format_ass_stream.h"
#include "subtitles/files/format_smi_stream.h"
#include "subtitles/files/format_srt_stream.h"

namespace zorvex {

// Picks a reader by the path's extension and hands it back ready to read. DetectFormat only looks
// at the name, while CreateReader opens the file to find its encoding.
SubtitleFormat DetectFormat(const std::u16string& path) {
  // The search covers the whole path, so "a.b/film" yields the extension "b/film", which matches
  // nothing.
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos || dot + 1 == path.size()) return SubtitleFormat::None;
  std::u16string ext = path.substr(dot + 1);
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (ext == u"srt") return SubtitleFormat::SubRip;
  if (ext == u"ass" || ext == u"ssa") return SubtitleFormat::Ass;
  if (ext == u"smi") return SubtitleFormat::Sami;
  return SubtitleFormat::None;
}

std::unique_ptr<SubtitleStream> CreateReader(SubtitleFormat format, std::u16string path,
                                             const std::atomic<bool>* stop) {
  std::unique_ptr<SubtitleStream> reader;
  switch (format) {
    case SubtitleFormat::SubRip:
      reader = std::make_unique<FormatSrtStream>(std::move(path));
      break;
    case SubtitleFormat::Ass:
      reader = std::make_unique<FormatAssStream>(std::move(path));
      break;
    case SubtitleFormat::Sami:
      reader = std::make_unique<FormatSmiStream>(std::move(path));
      break;
    case SubtitleFormat::None:
      return nullptr;
  }
  if (reader) {
    // The order matters: DetectEncoding passes the stop flag to its own stream, and Open chooses
    // the file mode and the start of the text from the detected encoding.
    reader->SetStopFlag(stop);
    reader->DetectEncoding();
    reader->Open();
  }
  return reader;
}

}  // namespace zorvex
