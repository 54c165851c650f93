// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/support/host_harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/text_codec.h"

namespace zorvex::test {

// Loads the shared library once, creates instances through its entry points and records what they
// report. Events arrive in OnEvent on the caller's thread, are appended under the listener's
// mutex, and wake waiters that test their predicate over the whole list again. ShownIndices and
// DropsOnTime work without locking on a list the test passes in, such as the copy from Events.
// AudioPuller pulls from an instance on its own thread, so it must be stopped before that instance
// is destroyed.
const LoadedLibrary& Library() {
  static LoadedLibrary lib = [] {
    LoadedLibrary l;
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. The handle is
    // never closed, so the entry points stay valid until the process ends.
    l.handle = dlopen(ZORVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) throw std::runtime_error(dlerror());
    l.create = reinterpret_cast<CreateInstanceFn>(dlsym(l.handle, "CreateInstance"));
    l.createEx = reinterpret_cast<CreateInstanceExFn>(dlsym(l.handle, "CreateInstanceEx"));
    l.destroy = reinterpret_cast<DestroyInstanceFn>(dlsym(l.handle, "DestroyInstance"));
    return l;
  }();
  return lib;
}

Instance::Instance(const std::string& utf8Path, bool ex, uint32_t decoderThreads,
                   bool pictureDetails)
    : path(Utf8ToUtf16(utf8Path)) {
  if (ex) {
    CreateInstanceParams params{sizeof(CreateInstanceParams), path.c_str(), &listener,
                                decoderThreads};
    params.pictureDetails = pictureDetails ? 1 : 0;
    file = Library().createEx(&params);
  } else {
    file = Library().create(path.c_str(), &listener);
  }
}

// The body runs before the members are destroyed, so listener and path still exist while the
// library tears the instance down.
Instance::~Instance() { Library().destroy(file); }

IMediaFile* CreateWith(const std::u16string& path, IMediaFileListener* listener,
                       const std::function<void(CreateInstanceParams&)>& choose) {
  CreateInstanceParams params{};
  params.size = sizeof(params);
  params.path = path.c_str();
  params.listener = listener;
  // Runs last, so a test can override any field, even size, path or listener.
  choose(params);
  return Library().createEx(&params);
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  // Reflected CRC-32: the nine bytes "123456789" give 0xCBF43926, and empty input gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

int RecordingListener::OnEvent(IMediaFile* sender, int event, intptr_t p1, intptr_t p2,
                               intptr_t p3, intptr_t) {
  RecordedEvent e;
  e.event = event;
  // Taken before the CRC and the copy, whose cost would otherwise shift the times DropsOnTime
  // compares.
  e.at = std::chrono::steady_clock::now();
  e.param1 = p1;
  if (event == kEventPicture && p1 != 0) {
    const auto* info = reinterpret_cast<const PictureInfo*>(p1);
    e.width = info->width;
    e.height = info->height;
    e.size = info->size;
    e.colorFormat = info->colorFormat;
    if (computeCrc) e.crc = Crc32(info->data, static_cast<size_t>(info->size));
    if (keepPictures) e.picture.assign(info->data, info->data + info->size);
    if (p2 != 0) {
      const auto* details = reinterpret_cast<const PictureDetails*>(p2);
      e.index = details->index;
      e.timeMs = details->timeMs;
      e.repeat = details->repeat;
    }
  } else if (event == kEventLog && p3 != 0) {
    e.text = Utf16ToUtf8(reinterpret_cast<const char16_t*>(p3));
  }
  {
    std::lock_guard g(mutex);
    events.push_back(e);
  }
  cv.notify_all();
  // Called after the lock is released, so a hook may use Events or Count; the mutex is not
  // recursive.
  if (hook) hook(sender, e);
  return 0;
}

std::vector<int64_t> ShownIndices(const std::vector<RecordedEvent>& events) {
  std::vector<int64_t> shown;
  for (const RecordedEvent& e : events) {
    if (e.event == kEventEndOfStream) break;
    if (e.event == kEventPicture && e.repeat == 0 && e.index >= 0) shown.push_back(e.index);
  }
  return shown;
}

size_t DropsOnTime(const std::vector<RecordedEvent>& events, double frameSeconds) {
  const RecordedEvent* previous = nullptr;
  size_t onTime = 0;
  for (const RecordedEvent& e : events) {
    if (e.event == kEventEndOfStream) break;
    if (e.event != kEventPicture || e.repeat != 0 || e.index < 0) continue;
    if (previous != nullptr && e.index > previous->index + 1) {
      // With 0.04 s frames, going from index 4 at 160 ms to 7 at 280 ms skips two pictures over
      // 0.12 s of media. The limit is 0.075 s: arriving 0.04 s later counts both as dropped on
      // time, 0.09 s later counts none.
      const double wall = std::chrono::duration<double>(e.at - previous->at).count();
      const double media = static_cast<double>(e.timeMs - previous->timeMs) / 1000.0;
      // 5 ms for the listener's own timing of the two calls.
      if (wall < media - frameSeconds - 0.005) onTime += static_cast<size_t>(e.index - previous->index - 1);
    }
    previous = &e;
  }
  return onTime;
}

std::vector<RecordedEvent> RecordingListener::Events() {
  std::lock_guard g(mutex);
  return events;
}

size_t RecordingListener::Count(int event) {
  std::lock_guard g(mutex);
  size_t n = 0;
  for (const auto& e : events) n += e.event == event;
  return n;
}

std::vector<std::string> RecordingListener::LogLines() {
  std::lock_guard g(mutex);
  std::vector<std::string> lines;
  for (const auto& e : events) {
    if (e.event == kEventLog) lines.push_back(e.text);
  }
  return lines;
}

bool RecordingListener::WaitUntil(
    const std::function<bool(const std::vector<RecordedEvent>&)>& pred, int timeoutMs) {
  std::unique_lock g(mutex);
  // pred is tested before the first wait, so events already recorded count. It runs with the mutex
  // held and must not call Events, Count or LogLines.
  return cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return pred(events); });
}

bool RecordingListener::WaitForCount(int event, size_t n, int timeoutMs) {
  return WaitUntil(
      [&](const std::vector<RecordedEvent>& ev) {
        size_t c = 0;
        for (const auto& e : ev) c += e.event == event;
        return c >= n;
      },
      timeoutMs);
}

// thread is the last member declared, so all the state Loop uses is constructed before it starts.
AudioPuller::AudioPuller(IMediaFile* f) : file(f), thread([this] { Loop(); }) {}

AudioPuller::~AudioPuller() { Stop(); }

void AudioPuller::Stop() {
  // Loop sees the flag after its current pull and sleep. The joinable test lets the destructor
  // call Stop again after a test did.
  stop = true;
  if (thread.joinable()) thread.join();
}

std::vector<int64_t> AudioPuller::Positions() {
  std::lock_guard g(mutex);
  return positions;
}

size_t AudioPuller::Gaps() {
  std::lock_guard g(mutex);
  return gaps;
}

size_t AudioPuller::GapsAfter(std::chrono::steady_clock::time_point from) {
  std::lock_guard g(mutex);
  size_t n = 0;
  for (const auto& at : gapTimes) n += at > from;
  return n;
}

size_t AudioPuller::Count() {
  std::lock_guard g(mutex);
  return positions.size();
}

void AudioPuller::Loop() {
  uint8_t buf[8192];
  auto next = std::chrono::steady_clock::now();
  while (!stop) {
    uint32_t bytes = 0, rate = 0, ch = 0;
    if (file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0) > 0) {
      int64_t pos = 0, dur = 0;
      file->GetPositionEx(&pos, &dur);
      // Locked only after the library calls, so readers of the results never wait for ReadAudio.
      std::lock_guard g(mutex);
      positions.push_back(pos);
      // Empty pulls become gaps only once sound follows: sound, empty, empty, sound adds two,
      // while empty pulls at the end are never counted.
      gaps += emptySinceSound.size();
      gapTimes.insert(gapTimes.end(), emptySinceSound.begin(), emptySinceSound.end());
      emptySinceSound.clear();
    } else {
      const auto at = std::chrono::steady_clock::now();
      std::lock_guard g(mutex);
      // Silence before the first sound is start-up, not a gap.
      if (!positions.empty()) emptySinceSound.push_back(at);
    }
    // Advances from the schedule, not from now, so delays do not add up: after a 30 ms pull the
    // next one starts at once.
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
}

}  // namespace zorvex::test
