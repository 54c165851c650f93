// SPDX-License-Identifier: LGPL-2.1-or-later
// Discovery of the subtitle file beside a media file.
#pragma once

#include <string>

namespace zorvex {

// The subtitle file beside mediaPath that Open shows: of the entries of its
// folder whose name begins with the media file's name (ASCII letters folded)
// and ends in .srt, .ass, .ssa or .smi (any case), the best ranked by
// RankSubtitleName; the first in name order among equals. Empty when there
// is none.
std::u16string FindSubtitleFileFor(const std::u16string& mediaPath);

// How well a subtitle name (without its extension) fits the media's name
// (without its extension), ASCII letters folded: 0 the same name; 1 a
// language suffix (".en", ".eng", ".pt-BR"); 2 any other suffix; 3 a forced,
// signs or commentary file; -1 not this media's: another prefix, or a name
// that goes on with another number ("Movie 2", "Show - 012" for "Show - 01").
int RankSubtitleName(const std::u16string& mediaBase, const std::u16string& candidateStem);

}  // namespace zorvex
