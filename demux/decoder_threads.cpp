// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/decoder_threads.h"

#include <algorithm>
#include <cmath>

#include "runtime/cpu_features.h"

namespace zorvex {

int AutomaticDecoderThreads(int width, int height, double framesPerSecond, int cores) {
  if (width <= 0 || height <= 0) return 1;
  const double fps =
      framesPerSecond > 0.0 && std::isfinite(framesPerSecond) ? framesPerSecond : 30.0;
  const double rate = static_cast<double>(width) * height * std::min(fps, 240.0);
  if (rate <= kOneThreadPixelRate) return 1;
  // One more than the rate needs: the frame-thread pipeline runs ahead of the
  // clock only when it has room to spare.
  const int wanted = static_cast<int>(std::ceil(rate / kPixelRatePerThread)) + 1;
  return std::clamp(std::min(wanted, kMaxDecoderThreads), 1, std::max(cores, 1));
}

DecoderThreadBudget::DecoderThreadBudget(int extraThreads) : capacity(std::max(extraThreads, 0)) {}

DecoderThreadBudget& DecoderThreadBudget::Process() {
  // Never destroyed: a Demuxer in a static may give its threads back at exit.
  static DecoderThreadBudget* budget = new DecoderThreadBudget(UsableCores() - 1);
  return *budget;
}

int DecoderThreadBudget::Take(int wanted) {
  std::lock_guard g(mutex);
  const int extra = std::clamp(std::min(wanted - 1, capacity - inUse), 0, kMaxDecoderThreads);
  inUse += extra;
  return 1 + extra;
}

void DecoderThreadBudget::Give(int granted) {
  if (granted <= 1) return;
  std::lock_guard g(mutex);
  inUse = std::max(inUse - (granted - 1), 0);
}

int DecoderThreadBudget::Keep(int granted, int kept) {
  kept = std::clamp(kept, 1, std::max(granted, 1));
  if (kept < granted) {
    std::lock_guard g(mutex);
    inUse = std::max(inUse - (granted - kept), 0);
  }
  return kept;
}

int DecoderThreadBudget::ExtraInUse() {
  std::lock_guard g(mutex);
  return inUse;
}

}  // namespace zorvex
