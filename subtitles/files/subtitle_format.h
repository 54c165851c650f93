// SPDX-License-Identifier: LGPL-2.1-or-later
// The one place that knows which reader serves which kind of file. The worker
// needs only this and SubtitleStream.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "subtitles/files/subtitle_stream.h"

namespace zorvex {

enum class SubtitleFormat : int32_t {
  None = -1,
  Ass = 0,
  Sami = 1,
  SubRip = 2,
};

// By the extension after the path's last '.', folded to lower case (A-Z
// only): srt, ass, ssa, smi. None without a '.', with nothing after it, or
// for any other extension.
SubtitleFormat DetectFormat(const std::u16string& path);

// Makes the reader for format, runs its DetectEncoding and then its Open (the
// result of Open is not needed: a reader whose file did not open reports the
// end at its first NextCue). Null for SubtitleFormat::None. With stop, the
// reader gives up as soon as *stop is set, also inside DetectEncoding and
// Open.
std::unique_ptr<SubtitleStream> CreateReader(SubtitleFormat format, std::u16string path,
                                             const std::atomic<bool>* stop = nullptr);

}  // namespace zorvex
