// Looks beside the media file for a subtitle file whose name begins with the
// media file's name.
#include "subtitles/presentation/find_external_subtitle.h"

#include <string>

#include "runtime/directory.h"
#include "runtime/regular_file.h"
#include "runtime/text_codec.h"

namespace zorvex {

namespace {

void LowerAscii(std::u16string& s) {
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
}

bool IsSubtitleExtension(const std::u16string& ext) {
  // Case-sensitive on purpose: "Srt" and "SSA" are not taken.
  static const char16_t* const kAccepted[] = {u"srt", u"SRT", u"ASS", u"ass",
                                              u"ssa", u"smi", u"SMI"};
  for (const char16_t* e : kAccepted) {
    if (ext == e) return true;
  }
  return false;
}

}  // namespace

std::u16string FindSubtitleFileFor(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  const std::u16string dir = slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
  LowerAscii(base);
  const size_t n = base.size();

  // Names keep their own bytes, valid UTF-8 or not (PathToUtf16), so the
  // file chosen is the file opened.
  const std::string listDir = dir.empty() ? std::string(1, '.') : PathFromUtf16(dir);
  for (const DirectoryEntry& entry : ListDirectory(listDir)) {
    if (entry.isDirectory) continue;
    const std::u16string entryName = PathToUtf16(entry.name);
    if (entryName == name) continue;
    if (entryName.size() <= n + 3) continue;
    const size_t entryDot = entryName.rfind(u'.');
    if (entryDot == std::u16string::npos) continue;
    if (!IsSubtitleExtension(entryName.substr(entryDot + 1))) continue;
    std::u16string prefix = entryName.substr(0, n);
    LowerAscii(prefix);
    if (prefix != base) continue;
    std::u16string full = dir;
    full.append(entryName);
    // A FIFO would block the reader in open, a device never ends.
    if (!RegularFileSize(PathFromUtf16(full), nullptr)) continue;
    return full;
  }
  return {};
}

}  // namespace zorvex
