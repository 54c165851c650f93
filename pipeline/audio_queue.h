// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoded 16-bit PCM waiting for the host's pull, cut into 20 ms units. One
// lock guards the blocks, their byte count and the flushed mark.
//
// Like the picture queue, every emptying starts a new generation: a unit
// taken before a seek may not set the position after it (IfCurrent).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvex {

struct QueuedAudio {
  std::vector<uint8_t> data;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  double pts = 0.0;
};

class AudioQueue {
 public:
  static constexpr double kReplaceMarginSeconds = 0.002;

  // Appends unless the queue was flushed (until the next pull) or drop()
  // says otherwise, asked under the lock.
  template <class Drop>
  bool Push(QueuedAudio&& block, Drop drop) {
    std::lock_guard g(lock);
    if (flushed || drop()) return false;
    AppendLocked(std::move(block));
    return true;
  }

  // The media time of the next sample a pull gives; none when empty.
  std::optional<double> NextSampleTime() const;
  // Puts `block` (of another track) in place of the queued sound from the
  // next sample a pull gives on: its samples before that one are cut off.
  // False, and nothing changed, when it ends before that sample. Refused
  // (false) like Push.
  template <class Drop>
  bool ReplaceFromNext(QueuedAudio&& block, Drop drop) {
    std::lock_guard g(lock);
    if (flushed || drop()) return false;
    if (!blocks.empty()) {
      // A little after the next sample: container times are often whole
      // milliseconds, and a sample heard twice is worse than 2 ms left out.
      const double next = endTime - seconds + kReplaceMarginSeconds;
      CutFront(block, next);
      // A block shorter than a unit takes over too: a pull keeps it until
      // the blocks behind it make up a unit (refused, a file of tiny
      // packets never took over, and its new track was lost).
      if (block.pts < next - 1e-9 || block.data.empty()) return false;
      blocks.clear();
      bytes = 0;
      seconds = 0.0;
    }
    AppendLocked(std::move(block));
    return true;
  }

  // Cuts one 20 ms unit of the front block's format into buffer (at least
  // 7,680 bytes), with its time. Returns the unit's size, 0 when less than a
  // unit is queued: that remainder stays for the blocks still to come (tiny
  // packets of a few samples each make up a unit only together).
  int Fill(uint8_t* buffer, uint32_t* unitBytes, uint32_t* sampleRate, uint32_t* channels,
           double* pts, uint64_t* takenIn);

  template <class F>
  bool IfCurrent(uint64_t takenIn, F apply) {
    std::lock_guard g(lock);
    if (takenIn != generation) return false;
    apply();
    return true;
  }

  void Clear();
  // Empties the queue and refuses new blocks until the next pull.
  void Flush();
  // A pull ends the flushed state.
  void EndFlush();
  // Drops what is left when it is less than one unit (no pull can take
  // it): for the end of the input only. True when the queue is now empty.
  bool DropShortRemainder();
  size_t Count() const;
  uint64_t Bytes() const;
  // How long the queued sound plays.
  double Seconds() const;
  // The end of the newest sound queued since the last emptying; none when
  // none was.
  std::optional<double> NewestEnd() const;
  bool Empty() const;

 private:
  static double SecondsOf(const QueuedAudio& format, size_t n) {
    const double perSecond = static_cast<double>(format.sampleRate) * format.channels * 2;
    return perSecond > 0 ? static_cast<double>(n) / perSecond : 0.0;
  }
  // Under lock: nothing queued, a new generation.
  void ResetLocked();
  // Under lock: `block` goes last, counted in the totals and the ends.
  void AppendLocked(QueuedAudio&& block);
  static double EndOf(const QueuedAudio& b);
  // Drops the block's samples before media time t.
  static void CutFront(QueuedAudio& b, double t);

  mutable std::mutex lock;
  std::deque<QueuedAudio> blocks;   // guarded by lock
  uint64_t bytes = 0;               // guarded by lock
  double seconds = 0.0;             // guarded by lock; how long `blocks` play
  std::optional<double> newestEnd;  // guarded by lock
  bool flushed = false;             // guarded by lock
  uint64_t generation = 0;          // guarded by lock
  // Where the last block pushed ends, media seconds: the blocks' own times
  // are moved in 20 ms steps by the pulls and may lag by up to a unit.
  double endTime = 0.0;  // guarded by lock
};

}  // namespace zorvex
