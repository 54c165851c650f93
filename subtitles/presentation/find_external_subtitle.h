// Discovery of the subtitle file beside a media file.
#pragma once

#include <string>

namespace zorvex {

// The subtitle file beside mediaPath that Open shows: the first entry of its
// folder, in name order, whose name begins with the media file's name
// (letters folded) and ends in .srt, .SRT, .ass, .ASS, .ssa, .smi or .SMI.
// Empty when there is none.
std::u16string FindSubtitleFileFor(const std::u16string& mediaPath);

}  // namespace zorvex
