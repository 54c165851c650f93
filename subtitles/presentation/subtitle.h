// The subtitle-file worker: reads every cue of a subtitle file lying beside
// the media file, then hands the cues to its sink as drawn overlays, in time
// order, as fast as the sink accepts them. The instance creates it when Open
// finds such a file, sets sink, fontHeight and maxWidth, and starts it.
#pragma once

#include <atomic>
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

// The index in cues (sorted by startMs) from which handing over resumes after
// a seek to targetMs: the first cue met by a bisection that starts at most
// 10 s before the target, else the latest start before the target it saw,
// else 0. Cues may be empty (then 0).
uint32_t SeekToTime(const std::vector<SubtitleCue>& cues, int32_t targetMs);

class Subtitle : public Thread {
 public:
  explicit Subtitle(std::u16string path);
  ~Subtitle() override;

  // Called by the instance on every seek; the target and the flag are
  // published together and consumed together. beforeRequest runs under the
  // same lock, so an emptying of the sink's queue made there is ordered
  // against every hand-over: what was handed over before it is emptied,
  // what is drawn for the old position after it is dropped, and what is
  // drawn for the new one is kept.
  void RequestSeek(int32_t targetMs, const std::function<void()>& beforeRequest = {});

  const std::u16string& Path() const { return path; }
  // Cues read from the file so far (any thread; for diagnostics and tests).
  uint32_t CuesRead() const { return cuesRead.load(std::memory_order_relaxed); }

  std::atomic<SubtitleInterface*> sink{nullptr};
  std::atomic<int32_t> fontHeight{0};
  std::atomic<int32_t> maxWidth{0};

 protected:
  int Run() override;

 private:
  bool TakeSeekRequest(int32_t* targetMs);
  void ReadAllCues();
  // Sleeps about ms, returning early once the stop flag is set.
  void SleepUnlessStopped(uint32_t ms);
  // Draws cue into a new overlay; null when the cue is skipped.
  SubtitleOverlay* MakeOverlay(const SubtitleCue& cue);
  // Hands overlay to the sink unless a seek arrived while it was built; then
  // it belongs to the old position and is released. Holding seekMutex across
  // the test and the hand-over keeps a seek from slipping in between.
  void PushUnlessSeekPending(SubtitleOverlay* overlay);

  SubtitleFormat format = SubtitleFormat::None;
  std::u16string path;
  std::unique_ptr<SubtitleStream> reader;
  std::mutex seekMutex;
  bool seekRequested = false;  // guarded by seekMutex
  int32_t seekTargetMs = 0;    // guarded by seekMutex
  std::vector<SubtitleCue> cues;
  uint32_t nextIndex = 0;
  std::atomic<uint32_t> cuesRead{0};
};

}  // namespace zorvex
