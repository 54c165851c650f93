// SPDX-License-Identifier: LGPL-2.1-or-later
// The embedded text cues already decoded, so that a seek or a track switch
// into the middle of one shows it again at once, as a subtitle file's cue
// is: the decoder meets the cue's packet only before its start.
//
// Bounded: cues more than kKeptSeconds from the newest one added go, and the
// texts take at most kKeptBytes (the farthest cues go first).
//
// Used by the Demuxer thread only; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvex {

struct EmbeddedCue {
  double pts = 0.0;           // anchor of the window, seconds
  uint32_t startMs = 0;       // window, from pts
  uint32_t endMs = 0;
  std::vector<std::u16string> texts;  // the dialogue text of each rectangle
};

class EmbeddedCueHistory {
 public:
  static constexpr double kKeptSeconds = 600.0;
  static constexpr size_t kKeptBytes = size_t{4} << 20;

  // A cue with the same pts replaces the one kept (decoded again after a
  // seek back). A cue without text or with an empty window is not kept.
  void Add(EmbeddedCue cue);
  // The cue whose window covers the time (the latest starting when several
  // do); null when none does.
  const EmbeddedCue* CoveringAt(double seconds) const;
  void Clear();
  size_t Count() const { return cues.size(); }
  size_t Bytes() const { return bytes; }

 private:
  static size_t BytesOf(const EmbeddedCue& cue);

  std::vector<EmbeddedCue> cues;  // by pts
  size_t bytes = 0;
};

}  // namespace zorvex
