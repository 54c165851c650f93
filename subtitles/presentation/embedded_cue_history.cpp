// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/embedded_cue_history.h"

#include <algorithm>
#include <cmath>

namespace zorvex {

// Counts the struct and the UTF-16 units of its texts, not spare capacity or string headers. Add
// relies on getting the same figure when a cue enters and leaves, or the running total would
// drift.
size_t EmbeddedCueHistory::BytesOf(const EmbeddedCue& cue) {
  size_t n = sizeof cue;
  for (const std::u16string& t : cue.texts) n += t.size() * sizeof(char16_t);
  return n;
}

void EmbeddedCueHistory::Add(EmbeddedCue cue) {
  const bool hasText = std::any_of(cue.texts.begin(), cue.texts.end(),
                                   [](const std::u16string& t) { return !t.empty(); });
  // A NaN pts would break the ordering that lower_bound needs.
  if (!hasText || cue.endMs <= cue.startMs || !std::isfinite(cue.pts)) return;
  const double newest = cue.pts;
  auto at = std::lower_bound(cues.begin(), cues.end(), cue.pts,
                             [](const EmbeddedCue& c, double pts) { return c.pts < pts; });
  if (at != cues.end() && at->pts == cue.pts) {
    bytes -= BytesOf(*at);
    bytes += BytesOf(cue);
    *at = std::move(cue);
  } else {
    // Measured before the move, which may empty the texts.
    bytes += BytesOf(cue);
    cues.insert(at, std::move(cue));
  }
  // Farthest from the newest first: the ends of the list.
  while (!cues.empty()) {
    const double front = newest - cues.front().pts;
    const double back = cues.back().pts - newest;
    // A lone cue stays even when it exceeds the byte limit. The cue just added has distance 0, so
    // the other end goes first: adding pts 100 between 50 and 800 drops 800, 700 seconds away.
    const bool tooMuch = bytes > kKeptBytes && cues.size() > 1;
    if (front > kKeptSeconds || (tooMuch && front >= back)) {
      bytes -= BytesOf(cues.front());
      cues.erase(cues.begin());
    } else if (back > kKeptSeconds || tooMuch) {
      bytes -= BytesOf(cues.back());
      cues.pop_back();
    } else {
      break;
    }
  }
}

// Scans the whole list, since order by pts is not order by start. The pointer refers into the
// vector, so it holds only until the next Add or Clear.
const EmbeddedCue* EmbeddedCueHistory::CoveringAt(double seconds) const {
  const EmbeddedCue* best = nullptr;
  double bestStart = 0.0;
  for (const EmbeddedCue& c : cues) {
    const double start = c.pts + c.startMs / 1000.0;
    const double end = c.pts + c.endMs / 1000.0;
    if (start <= seconds && seconds < end && (best == nullptr || start >= bestStart)) {
      best = &c;
      bestStart = start;
    }
  }
  return best;
}

void EmbeddedCueHistory::Clear() {
  cues.clear();
  bytes = 0;
}

}  // namespace zorvex
