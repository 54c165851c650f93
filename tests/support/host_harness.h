// SPDX-License-Identifier: LGPL-2.1-or-later
// A host as a test sees it: libzorvex.so loaded with dlopen, only the public
// header, and a listener that records every event.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorvex/IMediaFile.h"

namespace zorvex::test {

struct LoadedLibrary {
  void* handle = nullptr;
  CreateInstanceFn create = nullptr;
  CreateInstanceExFn createEx = nullptr;
  DestroyInstanceFn destroy = nullptr;
};

// Loaded once per process from the build tree; fails the test when missing.
const LoadedLibrary& Library();

struct RecordedEvent {
  int event = 0;
  std::chrono::steady_clock::time_point at;
  intptr_t param1 = 0;
  // Pictures:
  int width = 0, height = 0, size = 0, colorFormat = 0;
  uint32_t crc = 0;
  std::vector<uint8_t> picture;  // kept when keepPictures is set
  // With the record's pictureDetails set: the picture's place among those
  // decoded since Open (a gap is a late picture the pacing dropped), -1 for
  // the stand-in; repeat 1 for a picture shown again. Else -1 and -1.
  int64_t index = -1, timeMs = -1;
  int repeat = -1;
  // Log lines:
  std::string text;
};

class RecordingListener : public IMediaFileListener {
 public:
  virtual ~RecordingListener() = default;
  int OnEvent(IMediaFile* sender, int event, intptr_t p1, intptr_t p2, intptr_t p3,
              intptr_t p4) override;

  std::vector<RecordedEvent> Events();
  size_t Count(int event);
  std::vector<std::string> LogLines();
  // Waits until pred holds over the events recorded so far.
  bool WaitUntil(const std::function<bool(const std::vector<RecordedEvent>&)>& pred, int timeoutMs);
  bool WaitForCount(int event, size_t n, int timeoutMs);

  std::atomic<bool> keepPictures{false};
  // Off: pictures are recorded without their CRC (large pictures cost a lot).
  std::atomic<bool> computeCrc{true};
  // Called inside OnEvent (after recording), on the library's thread.
  std::function<void(IMediaFile*, const RecordedEvent&)> hook;

 private:
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<RecordedEvent> events;
};

uint32_t Crc32(const uint8_t* data, size_t size);

// The indices of the new pictures (not repeats, not the stand-in) shown
// before the first end of stream; the record's pictureDetails must be set.
// Strictly rising and ending on the file's last picture, they account for
// each of its pictures once: shown, or dropped as late where they skip.
std::vector<int64_t> ShownIndices(const std::vector<RecordedEvent>& events);

// Of the pictures dropped between shown ones (record's pictureDetails set),
// how many the clock dropped while it kept its beat. A late beat drops the
// pictures whose turn has passed and shows the next one late, so the two
// shown around a drop lie at least their time span less a frame apart on
// the wall clock; pacing that runs off its time line drops pictures with
// the others still coming a frame apart. Loaded machines make the former,
// faults the latter.
size_t DropsOnTime(const std::vector<RecordedEvent>& events, double frameSeconds);

// CreateInstanceEx with a full-size record for path and listener, after
// `choose` has set the fields a test is about.
IMediaFile* CreateWith(const std::u16string& path, IMediaFileListener* listener,
                       const std::function<void(CreateInstanceParams&)>& choose);

// One instance of the loaded library with its own recording listener; made
// with CreateInstanceEx (or CreateInstance when ex is false), destroyed with it.
// decoderThreads: the record's count (CreateInstanceEx only), 0 automatic;
// pictureDetails: the record's field (the events then carry index and repeat).
struct Instance {
  RecordingListener listener;
  IMediaFile* file = nullptr;
  std::u16string path;
  explicit Instance(const std::string& utf8Path, bool ex = true, uint32_t decoderThreads = 0,
                    bool pictureDetails = false);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
};

// Pulls audio every 20 ms against a fixed schedule, as an audio device does,
// and records the position the library reports after each unit.
class AudioPuller {
 public:
  explicit AudioPuller(IMediaFile* f);
  ~AudioPuller();
  void Stop();
  std::vector<int64_t> Positions();
  size_t Count();
  // Pulls that got nothing between two that got sound: silence a listener hears.
  size_t Gaps();
  // Those of them made after `from`.
  size_t GapsAfter(std::chrono::steady_clock::time_point from);

 private:
  void Loop();
  IMediaFile* file;
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<int64_t> positions;  // guarded by mutex
  size_t gaps = 0;                 // guarded by mutex
  // When each of the gaps' pulls was made, and of those since the last sound.
  std::vector<std::chrono::steady_clock::time_point> gapTimes;  // guarded by mutex
  std::vector<std::chrono::steady_clock::time_point> emptySinceSound;  // guarded by mutex
  std::thread thread;
};

}  // namespace zorvex::test
