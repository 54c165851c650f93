// SPDX-License-Identifier: LGPL-2.1-or-later
// The subtitle-file worker: reads every cue of a subtitle file lying beside
// the media file, then hands the cues to its sink as drawn overlays, in time
// order, as fast as the sink accepts them. The instance creates it when Open
// finds such a file, sets sink, fontHeight, maxWidth and maxHeight, and
// starts it.
//
// Bounds: a file over kMaxSubtitleFileBytes, or one that is not a regular
// file, is not read (a log line says so); the reader sees the stop flag
// between lines and inside long ones; nothing thrown leaves the thread. A
// file that yields no cue is reported to the sink (OnSubtitleFileEmpty).
//
// Waiting: between cues and while the sink is full the worker sleeps on a
// condition variable that a seek request and Stop signal, so it wakes a few
// times a second when idle and at once for a seek or a stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/thread.h"
#include "subtitles/files/subtitle_format.h"
#include "subtitles/files/subtitle_stream.h"

namespace zorvex {

class SubtitleInterface;
struct SubtitleOverlay;

inline constexpr uint64_t kMaxSubtitleFileBytes = uint64_t{64} << 20;

// The index in cues (sorted by startMs) from which handing over resumes after
// a seek to targetMs: the first cue met by a bisection that starts at most
// 10 s before the target, else the latest start before the target it saw,
// else 0. Cues may be empty (then 0).
uint32_t SeekToTime(const std::vector<SubtitleCue>& cues, int32_t targetMs);

class Subtitle : public Thread {
 public:
  explicit Subtitle(std::u16string path);
  ~Subtitle() override;

  // Start, Stop and RequestStop of Thread, with the wake-up of a waiting
  // worker. Call these (not Thread's) so a stop does not wait out a sleep.
  int Start();
  int Stop();
  void RequestStop();

  // Called by the instance on every seek; the target and the flag are
  // published together and consumed together. beforeRequest runs under the
  // same lock, so an emptying of the sink's queue made there is ordered
  // against every hand-over: what was handed over before it is emptied,
  // what is drawn for the old position after it is dropped, and what is
  // drawn for the new one is kept. Wakes a waiting worker.
  void RequestSeek(int32_t targetMs, const std::function<void()>& beforeRequest = {});
  // True from RequestSeek until the worker has taken that request.
  bool SeekPending() const;

  const std::u16string& Path() const { return path; }
  // Cues read from the file so far (any thread; for diagnostics and tests).
  uint32_t CuesRead() const { return cuesRead.load(std::memory_order_relaxed); }
  // How often the worker has come out of a wait (for diagnostics and tests).
  uint32_t Wakeups() const { return wakeups.load(std::memory_order_relaxed); }

  std::atomic<SubtitleInterface*> sink{nullptr};
  std::atomic<int32_t> fontHeight{0};
  std::atomic<int32_t> maxWidth{0};
  // The output picture's height: a drawn bitmap is cut to it. 0: no cut.
  std::atomic<int32_t> maxHeight{0};
  std::atomic<int32_t> outline{0};  // ring width in pixels around the text; 0 none

 protected:
  int Run() override;

 private:
  void RunBody();
  bool TakeSeekRequest(int32_t* targetMs);
  // False when the file is not to be read (logged).
  bool FileIsReadable();
  void ReadAllCues();
  // Waits up to ms, or until a seek is requested or a stop asked.
  void WaitForWork(uint32_t ms);
  bool StopAsked();
  // Draws cue into a new overlay; null when the cue is skipped.
  SubtitleOverlay* MakeOverlay(const SubtitleCue& cue);
  // Hands overlay to the sink unless a seek arrived while it was built; then
  // it belongs to the old position and is released. Holding seekMutex across
  // the test and the hand-over keeps a seek from slipping in between.
  void PushUnlessSeekPending(SubtitleOverlay* overlay);

  SubtitleFormat format = SubtitleFormat::None;
  std::u16string path;
  std::unique_ptr<SubtitleStream> reader;
  mutable std::mutex seekMutex;
  std::condition_variable wake;  // with seekMutex: a seek or a stop
  bool seekRequested = false;    // guarded by seekMutex
  int32_t seekTargetMs = 0;      // guarded by seekMutex
  bool stopRequested = false;    // guarded by seekMutex
  std::vector<SubtitleCue> cues;
  uint32_t nextIndex = 0;
  std::atomic<uint32_t> cuesRead{0};
  std::atomic<uint32_t> wakeups{0};
};

}  // namespace zorvex
