// SPDX-License-Identifier: LGPL-2.1-or-later
// The styled subtitle look: which cues libass draws, chosen at Open.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "runtime/log.h"
#include "runtime/text_codec.h"
#include "subtitles/presentation/styled_subtitles.h"
#include "subtitles/presentation/subtitle.h"

namespace zorvex {

namespace {

bool HasAssExtension(const std::u16string& path) {
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  std::u16string ext = path.substr(dot + 1);
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return ext == u"ass" || ext == u"ssa";
}

// The whole file, when it is no larger than a subtitle file may be.
bool ReadScript(const std::u16string& path, std::string* bytes) {
  std::ifstream in(PathFromUtf16(path), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxSubtitleFileBytes) return false;
  in.seekg(0, std::ios::beg);
  bytes->assign(static_cast<size_t>(size), '\0');
  return static_cast<bool>(in.read(bytes->data(), size));
}

}  // namespace

bool CFFmpegMediaFile::UseStyledLook(PlaybackSession& s, const std::u16string& found) {
  Demuxer& demuxer = *workers->demuxer;
  demuxer.StopStyledSubtitles();
  if (choice.subtitleStyle != 1) return false;
  if (!found.empty()) {
    // SubRip and SAMI keep the plain look; so does a script libass cannot read.
    std::string bytes;
    if (!HasAssExtension(found) || !ReadScript(found, &bytes)) return false;
    std::shared_ptr<StyledSubtitles> styled = StyledSubtitles::Create();
    if (styled == nullptr || !styled->LoadScript(bytes)) return false;
    demuxer.AddAttachedFonts(*styled);
    s.styled = std::move(styled);
    // The file replaces the embedded cues, as in the plain look.
    demuxer.subtitlesEnabled = false;
    return true;
  }
  std::shared_ptr<StyledSubtitles> styled = StyledSubtitles::Create();
  if (styled != nullptr && demuxer.UseStyledSubtitles(styled)) s.styled = std::move(styled);
  return false;
}

}  // namespace zorvex
