// SPDX-License-Identifier: LGPL-2.1-or-later
// How many threads a video decoder gets.
//
// A decoder on one thread keeps up with anything up to about 1080p at 30
// pictures a second; a 4K60 stream needs about ten. Frame threads cost memory
// (one picture in flight per thread) and delay the first picture by a
// picture per thread, so small streams stay on one thread.
//
// Instances share one process-wide budget of extra threads (those beyond the
// first that every decoder has), sized by the usable cores: a host that
// plays many files at once gets no more decoder threads than the machine has
// cores, also when the host sets a count itself (cut to the cores, then to
// what the budget has left). The count is fixed when the decoder opens, so the budget is taken at
// Init and given back at UnInit; an instance opened while the budget is spent
// decodes on one thread.
#pragma once

#include <mutex>

namespace zorvex {

// Pixels a second (width x height x pictures a second). Measured on the
// heaviest stream we play, 4K60 HEVC 10-bit at about 29 Mbit/s: one thread
// decodes about 84 Mpx/s, and a frame thread adds about 50 Mpx/s when there
// are eight. 1080p30 and below stay on one thread (H.264 has far more room).
inline constexpr double kOneThreadPixelRate = 1920.0 * 1080.0 * 30.0;
inline constexpr double kPixelRatePerThread = 1920.0 * 1080.0 * 25.0;
// The most threads one decoder gets, by the policy or from a host: FFmpeg
// advises against more.
inline constexpr int kMaxDecoderThreads = 16;

// The count the automatic policy wants for a stream, bounded by `cores`.
// A stream without a known rate counts as 30 pictures a second.
int AutomaticDecoderThreads(int width, int height, double framesPerSecond, int cores);

class DecoderThreadBudget {
 public:
  // `extraThreads`: threads beyond one per decoder that may run at once.
  explicit DecoderThreadBudget(int extraThreads);

  // The process's budget: the usable cores less one.
  static DecoderThreadBudget& Process();

  // Grants between 1 and `wanted` threads, as far as the budget reaches.
  // A host's own count is asked for here too: no decoder goes beyond it.
  int Take(int wanted);
  // Returns what Take granted.
  void Give(int granted);
  // Of `granted`, keeps `kept` (a decoder that runs on fewer threads) and
  // gives the rest back; returns what is now held.
  int Keep(int granted, int kept);

  int ExtraInUse();

 private:
  std::mutex mutex;
  const int capacity;
  int inUse = 0;  // guarded by mutex
};

}  // namespace zorvex
