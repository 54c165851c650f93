// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/subtitle.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "runtime/worker_interfaces.h"
#include "runtime/log.h"
#include "runtime/regular_file.h"
#include "runtime/text_codec.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_outline.h"
#include "subtitles/presentation/subtitle_raster.h"

namespace zorvex {

namespace {

// Idle after the last cue: only a seek brings work, and it wakes the worker.
constexpr uint32_t kAllHandedOverWaitMs = 250;
// The sink frees room without a signal: look again after this.
constexpr uint32_t kSinkFullWaitMs = 50;
constexpr int64_t kSeekNearMs = 10000;

}  // namespace

uint32_t SeekToTime(const std::vector<SubtitleCue>& cues, int32_t targetMs) {
  if (targetMs == 0 || cues.empty()) return 0;
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(cues.size()) - 1;
  int32_t best = 0;
  int64_t bestIndex = 0;
  for (;;) {
    const int64_t mid = (lo + hi) / 2;
    const int32_t s = cues[static_cast<size_t>(mid)].startMs;
    if (s <= targetMs) {
      lo = mid;
      if (s > best) {
        best = s;
        bestIndex = mid;
      }
      // 64-bit: a negative start must not overflow the distance.
      if (int64_t{targetMs} - s < kSeekNearMs) return static_cast<uint32_t>(mid);
    } else {
      hi = mid;
    }
    if (std::abs(lo - hi) < 5) return static_cast<uint32_t>(bestIndex);
  }
}

Subtitle::Subtitle(std::u16string path) : path(std::move(path)) {}

Subtitle::~Subtitle() {
  // Always: a RequestStop alone leaves the flag set and the body running.
  Stop();
  StopBeforeDestruction();
  reader.reset();
}

int Subtitle::Start() {
  {
    std::lock_guard g(seekMutex);
    stopRequested = false;
  }
  return Thread::Start();
}

int Subtitle::Stop() {
  RequestStop();
  return Thread::Stop();
}

void Subtitle::RequestStop() {
  {
    std::lock_guard g(seekMutex);
    stopRequested = true;
  }
  wake.notify_all();
  Thread::RequestStop();
}

void Subtitle::RequestSeek(int32_t targetMs, const std::function<void()>& beforeRequest) {
  {
    std::lock_guard g(seekMutex);
    if (beforeRequest) beforeRequest();
    seekTargetMs = targetMs;
    seekRequested = true;
  }
  wake.notify_all();
}

bool Subtitle::SeekPending() const {
  std::lock_guard g(seekMutex);
  return seekRequested;
}

bool Subtitle::StopAsked() {
  if (stopped) return true;
  std::lock_guard g(seekMutex);
  return stopRequested;
}

bool Subtitle::TakeSeekRequest(int32_t* targetMs) {
  std::lock_guard g(seekMutex);
  if (!seekRequested) return false;
  *targetMs = seekTargetMs;
  seekRequested = false;
  return true;
}

void Subtitle::WaitForWork(uint32_t ms) {
  std::unique_lock g(seekMutex);
  // The timeout also covers a Stop through Thread's own Stop, which does not
  // signal.
  wake.wait_for(g, std::chrono::milliseconds(ms),
                [&] { return seekRequested || stopRequested || stopped; });
  wakeups.fetch_add(1, std::memory_order_relaxed);
}

bool Subtitle::FileIsReadable() {
  uint64_t size = 0;
  if (!RegularFileSize(PathFromUtf16(path), &size)) {
    LogMessage(1, u"Subtilte  run ::  not a regular file, not read");
    return false;
  }
  if (size > kMaxSubtitleFileBytes) {
    LogMessage(1, u"Subtilte  run ::  file of %llu bytes is over the limit of %llu, not read",
               static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(kMaxSubtitleFileBytes));
    return false;
  }
  return true;
}

void Subtitle::ReadAllCues() {
  // Files are mostly in order: note an out-of-order cue and sort once at the
  // end, which yields the same list as sorting after each such cue (stable,
  // so equal starts even keep their file order) without the quadratic cost
  // a long unordered file would have.
  bool unordered = false;
  while (!stopped) {
    SubtitleCue cue;
    bool atEnd = false;
    bool got = reader->NextCue(cue, atEnd);
    while (!got && !atEnd && !stopped) got = reader->NextCue(cue, atEnd);
    if (!got) break;
    if (cue.text.empty()) continue;
    if (!cues.empty() && cues.back().startMs >= cue.startMs) unordered = true;
    cues.push_back(std::move(cue));
    cuesRead.store(static_cast<uint32_t>(cues.size()), std::memory_order_relaxed);
  }
  if (unordered && !stopped) {
    std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) {
      return a.startMs < b.startMs;
    });
  }
}

SubtitleOverlay* Subtitle::MakeOverlay(const SubtitleCue& cue) {
  std::string bounded;
  AppendCueText(bounded, cue.text);
  const std::u16string text = AnsiToUtf16(bounded);
  if (text.empty()) return nullptr;
  SubtitleOverlay* overlay = NewOverlayWithOneRect();
  if (overlay == nullptr) return nullptr;
  overlay->pts = cue.startMs / 1000.0;
  overlay->sub.start_display_time = 0;
  overlay->sub.end_display_time = static_cast<uint32_t>(int64_t{cue.endMs} - cue.startMs);
  void* bits = nullptr;
  const int ring = outline.load();
  std::unique_ptr<SubtitleBitmap> bitmap = DrawSubtitleText(
      text.c_str(), static_cast<int>(text.size()), &bits, WidthInsideOutline(maxWidth.load(), ring),
      fontHeight.load(), WidthInsideOutline(maxHeight.load(), ring));
  bitmap = AddOutline(std::move(bitmap), ring, &bits);
  // A rectangle the conversion could not fill has no pixels: marking it ready
  // would hand the blender a null plane.
  if (bitmap == nullptr || !BitmapToOverlayBitmap(*bitmap, bits, overlay->sub.rects[0])) {
    ReleaseOverlay(overlay);
    return nullptr;
  }
  MarkReady(overlay, 0);
  return overlay;
}

void Subtitle::PushUnlessSeekPending(SubtitleOverlay* overlay) {
  std::unique_lock g(seekMutex);
  if (seekRequested) {
    g.unlock();
    ReleaseOverlay(overlay);
    return;
  }
  // Lock order: seekMutex, then the sink's overlay lock.
  sink.load()->PushSubtitle(overlay);
}

int Subtitle::Run() {
  // Only allocation failure can throw here; it ends the worker, not the host.
  try {
    RunBody();
  } catch (const std::exception&) {
    LogMessage(1, u"Subtilte  run ::  out of memory, subtitles stop");
  }
  return 0;
}

void Subtitle::RunBody() {
  SubtitleInterface* const target = sink.load();
  format = DetectFormat(path);
  if (format != SubtitleFormat::None && FileIsReadable()) {
    reader = CreateReader(format, path, &stopped);
    ReadAllCues();
  }
  nextIndex = 0;
  if (cues.empty()) {
    if (target != nullptr && !StopAsked()) target->OnSubtitleFileEmpty();
    return;
  }
  if (target == nullptr) return;

  while (!StopAsked()) {
    int32_t seekMs = 0;
    if (TakeSeekRequest(&seekMs)) nextIndex = SeekToTime(cues, seekMs);
    if (nextIndex == cues.size()) {
      WaitForWork(kAllHandedOverWaitMs);
      continue;
    }
    if (!target->CanAcceptSubtitle()) {
      WaitForWork(kSinkFullWaitMs);
      continue;
    }
    const SubtitleCue cue = cues[nextIndex];
    ++nextIndex;
    if (cue.text.empty() || cue.endMs == 0) continue;
    SubtitleOverlay* overlay = MakeOverlay(cue);
    if (overlay == nullptr) continue;
    LogMessage(1, u"Subtilte  run ::  %u %u", static_cast<uint32_t>(cue.startMs),
               static_cast<uint32_t>(int64_t{cue.endMs} - cue.startMs));
    PushUnlessSeekPending(overlay);
  }
}

}  // namespace zorvex
