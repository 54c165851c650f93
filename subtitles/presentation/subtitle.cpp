#include "subtitles/presentation/subtitle.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "pipeline/interfaces.h"
#include "runtime/log.h"
#include "runtime/text_codec.h"
#include "runtime/time.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_raster.h"

namespace zorvex {

namespace {

constexpr uint32_t kAllHandedOverSleepMs = 100;
constexpr uint32_t kSinkFullSleepMs = 50;
// Slice of the sleeps above, so a Close is not kept waiting by them.
constexpr uint32_t kSleepSliceMs = 10;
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
  StopBeforeDestruction();
  reader.reset();
}

void Subtitle::RequestSeek(int32_t targetMs, const std::function<void()>& beforeRequest) {
  std::lock_guard g(seekMutex);
  if (beforeRequest) beforeRequest();
  seekTargetMs = targetMs;
  seekRequested = true;
}

bool Subtitle::TakeSeekRequest(int32_t* targetMs) {
  std::lock_guard g(seekMutex);
  if (!seekRequested) return false;
  *targetMs = seekTargetMs;
  seekRequested = false;
  return true;
}

void Subtitle::SleepUnlessStopped(uint32_t ms) {
  for (uint32_t slept = 0; slept < ms && !stopped; slept += kSleepSliceMs) {
    SleepMs(std::min(kSleepSliceMs, ms - slept));
  }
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
  const std::u16string text = AnsiToUtf16(cue.text);
  if (text.empty()) return nullptr;
  SubtitleOverlay* overlay = NewOverlayWithOneRect();
  if (overlay == nullptr) return nullptr;
  overlay->pts = cue.startMs / 1000.0;
  overlay->sub.start_display_time = 0;
  overlay->sub.end_display_time = static_cast<uint32_t>(int64_t{cue.endMs} - cue.startMs);
  void* bits = nullptr;
  std::unique_ptr<SubtitleBitmap> bitmap = DrawSubtitleText(
      text.c_str(), static_cast<int>(text.size()), &bits, maxWidth.load(), fontHeight.load());
  // A rectangle the conversion could not fill has no pixels: marking it ready
  // would hand the blender a null plane.
  if (bitmap == nullptr || !BitmapToOverlayBitmap(*bitmap, bits, overlay->sub.rects[0])) {
    ReleaseOverlay(overlay);
    return nullptr;
  }
  overlay->ready[0] = 1;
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
  format = DetectFormat(path);
  reader = CreateReader(format, path);
  if (reader == nullptr) return 0;
  ReadAllCues();
  nextIndex = 0;
  if (cues.empty()) return 0;
  SubtitleInterface* const target = sink.load();
  if (target == nullptr) return 0;

  while (!stopped) {
    int32_t seekMs = 0;
    if (TakeSeekRequest(&seekMs)) nextIndex = SeekToTime(cues, seekMs);
    if (nextIndex == cues.size()) {
      SleepUnlessStopped(kAllHandedOverSleepMs);
      continue;
    }
    if (!target->CanAcceptSubtitle()) {
      SleepUnlessStopped(kSinkFullSleepMs);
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
  return 0;
}

}  // namespace zorvex
