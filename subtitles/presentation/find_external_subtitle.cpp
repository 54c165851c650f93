// SPDX-License-Identifier: LGPL-2.1-or-later
// Looks beside the media file for a subtitle file whose name begins with the
// media file's name, and takes the best ranked.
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

bool IsSubtitleExtension(std::u16string ext) {
  LowerAscii(ext);
  return ext == u"srt" || ext == u"ass" || ext == u"ssa" || ext == u"smi";
}

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// ".en", ".eng", "_pt-BR", " de": a separator and a language tag.
bool IsLanguageSuffix(std::u16string_view rest) {
  if (rest.size() < 3) return false;
  if (rest[0] != u'.' && rest[0] != u'_' && rest[0] != u'-' && rest[0] != u' ') return false;
  size_t i = 1;
  while (i < rest.size() && IsAsciiLetter(rest[i])) ++i;
  if (i - 1 < 2 || i - 1 > 3) return false;
  if (i == rest.size()) return true;
  if (rest[i] != u'-' && rest[i] != u'_') return false;
  const size_t region = ++i;
  while (i < rest.size() && (IsAsciiLetter(rest[i]) || IsDigit(rest[i]))) ++i;
  return i == rest.size() && i - region >= 2 && i - region <= 4;
}

}  // namespace

int RankSubtitleName(const std::u16string& mediaBase, const std::u16string& candidateStem) {
  std::u16string base = mediaBase;
  std::u16string stem = candidateStem;
  LowerAscii(base);
  LowerAscii(stem);
  if (stem.size() < base.size() || stem.compare(0, base.size(), base) != 0) return -1;
  const std::u16string rest = stem.substr(base.size());
  if (rest.empty()) return 0;
  // "Movie 2", "Show - 012" (for "Show - 01"): another film or episode.
  size_t i = 0;
  while (i < rest.size() && (rest[i] == u' ' || rest[i] == u'-' || rest[i] == u'_')) ++i;
  if (i < rest.size() && IsDigit(rest[i])) return -1;
  for (const char16_t* last : {u"forced", u"signs", u"commentary"}) {
    if (rest.find(last) != std::u16string::npos) return 3;
  }
  return IsLanguageSuffix(rest) ? 1 : 2;
}

std::u16string FindSubtitleFileFor(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  const std::u16string dir = slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);

  // Names keep their own bytes, valid UTF-8 or not (PathToUtf16), so the
  // file chosen is the file opened.
  const std::string listDir = dir.empty() ? std::string(1, '.') : PathFromUtf16(dir);
  std::u16string best;
  int bestRank = 4;
  for (const DirectoryEntry& entry : ListDirectory(listDir)) {
    if (entry.isDirectory) continue;
    const std::u16string entryName = PathToUtf16(entry.name);
    if (entryName == name) continue;
    const size_t entryDot = entryName.rfind(u'.');
    if (entryDot == std::u16string::npos) continue;
    if (!IsSubtitleExtension(entryName.substr(entryDot + 1))) continue;
    const int rank = RankSubtitleName(base, entryName.substr(0, entryDot));
    if (rank < 0 || rank >= bestRank) continue;  // the first in name order of a rank wins
    std::u16string full = dir;
    full.append(entryName);
    // A FIFO would block the reader in open, a device never ends.
    if (!RegularFileSize(PathFromUtf16(full), nullptr)) continue;
    best = std::move(full);
    bestRank = rank;
    if (rank == 0) break;
  }
  return best;
}

}  // namespace zorvex
