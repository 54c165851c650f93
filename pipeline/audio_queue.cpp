// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pipeline/audio_queue.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace zorvex {

// Copies from the front blocks until one unit is full: blocks used up are popped, and one that
// outlasts the unit loses only its front. takenIn is set even when nothing is given; IfCurrent
// later refuses the unit if a reset came in between.
int AudioQueue::Fill(uint8_t* buffer, uint32_t* unitBytes, uint32_t* sampleRate, uint32_t* channels,
                     double* pts, uint64_t* takenIn) {
  std::lock_guard g(lock);
  *takenIn = generation;
  if (blocks.empty()) return 0;
  const QueuedAudio& head = blocks.front();
  // Whole frames of 16-bit samples: 44100 Hz stereo gives 882 * 2 * 2 = 3528 bytes.
  const uint32_t need = (head.sampleRate / 50) * head.channels * 2;
  if (need == 0) {
    // A block no unit can be cut from is never delivered.
    blocks.clear();
    bytes = 0;
    seconds = 0.0;
    return 0;
  }
  if (bytes < need) return 0;
  *unitBytes = need;
  *sampleRate = head.sampleRate;
  *channels = head.channels;
  uint32_t remaining = need;
  bool first = true;
  uint8_t* out = buffer;
  while (!blocks.empty()) {
    QueuedAudio& block = blocks.front();
    const uint32_t size = static_cast<uint32_t>(block.data.size());
    // Strictly larger: a block that fits exactly is popped below, so no empty block stays at the
    // front.
    if (size > remaining) {
      std::memcpy(out, block.data.data(), remaining);
      seconds -= SecondsOf(block, remaining);
      // Only the block that is cut is copied again.
      block.data.erase(block.data.begin(), block.data.begin() + remaining);
      *pts = block.pts;
      // A unit begun in an earlier block leaves this time alone: after 10 ms taken from a block at
      // 1.0 it still says 1.0, though its next sample is at 1.01.
      if (first) block.pts += 0.02;
      remaining = 0;
      break;
    }
    std::memcpy(out, block.data.data(), size);
    out += size;
    remaining -= size;
    seconds -= SecondsOf(block, size);
    *pts = block.pts;
    first = false;
    blocks.pop_front();
    if (remaining == 0) break;
  }
  if (remaining > 0) std::memset(out, 0, remaining);
  bytes -= need;
  // The running sum must not drift below nothing.
  if (blocks.empty() || seconds < 0.0) seconds = 0.0;
  return static_cast<int>(need);
}

// Unlike ResetLocked, this keeps the generation and newestEnd, so a unit already taken still
// counts as current.
bool AudioQueue::DropShortRemainder() {
  std::lock_guard g(lock);
  if (blocks.empty()) return true;
  const QueuedAudio& head = blocks.front();
  const uint64_t need = static_cast<uint64_t>(head.sampleRate / 50) * head.channels * 2;
  if (bytes >= need && need > 0) return false;
  blocks.clear();
  bytes = 0;
  seconds = 0.0;
  return true;
}

void AudioQueue::AppendLocked(QueuedAudio&& block) {
  const double length = SecondsOf(block, block.data.size());
  bytes += block.data.size();
  seconds += length;
  newestEnd = block.pts + length;
  endTime = EndOf(block);
  blocks.push_back(std::move(block));
}

// endTime stays as it was: it is read only while blocks are queued, and each append sets it anew.
void AudioQueue::ResetLocked() {
  blocks.clear();
  bytes = 0;
  seconds = 0.0;
  newestEnd.reset();
  ++generation;
}

void AudioQueue::Clear() {
  std::lock_guard g(lock);
  ResetLocked();
}

void AudioQueue::Flush() {
  std::lock_guard g(lock);
  flushed = true;
  ResetLocked();
}

void AudioQueue::EndFlush() {
  std::lock_guard g(lock);
  flushed = false;
}

size_t AudioQueue::Count() const {
  std::lock_guard g(lock);
  return blocks.size();
}

uint64_t AudioQueue::Bytes() const {
  std::lock_guard g(lock);
  return bytes;
}

double AudioQueue::Seconds() const {
  std::lock_guard g(lock);
  return seconds;
}

std::optional<double> AudioQueue::NewestEnd() const {
  std::lock_guard g(lock);
  return newestEnd;
}

std::optional<double> AudioQueue::NextSampleTime() const {
  std::lock_guard g(lock);
  if (blocks.empty()) return std::nullopt;
  // With the last block ending at 5.0 and 0.3 s queued, the next sample is at 4.7.
  return endTime - seconds;
}

double AudioQueue::EndOf(const QueuedAudio& b) {
  const double perSecond = static_cast<double>(b.sampleRate) * b.channels * 2;
  return perSecond > 0 ? b.pts + static_cast<double>(b.data.size()) / perSecond : b.pts;
}

void AudioQueue::CutFront(QueuedAudio& b, double t) {
  const size_t frame = static_cast<size_t>(b.channels) * 2;
  if (t <= b.pts || frame == 0) return;
  // Rounded up to the first sample at t or later; the 1e-6 keeps floating-point noise from cutting
  // one more. At 48000 Hz, 2.5 ms cuts 120 frames.
  const size_t frames = static_cast<size_t>(std::ceil((t - b.pts) * b.sampleRate - 1e-6));
  // Whole frames only. A block ending before t loses all of them and its time stays short of t, by
  // which ReplaceFromNext refuses it.
  const size_t cut = std::min(frames * frame, b.data.size() / frame * frame);
  b.data.erase(b.data.begin(), b.data.begin() + static_cast<std::ptrdiff_t>(cut));
  b.pts += static_cast<double>(cut / frame) / b.sampleRate;
}

bool AudioQueue::Empty() const {
  std::lock_guard g(lock);
  return blocks.empty();
}

}  // namespace zorvex
