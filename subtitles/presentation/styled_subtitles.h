// SPDX-License-Identifier: LGPL-2.1-or-later
// ASS and SSA cues drawn with their own styles, positions, colours, fades
// and karaoke through libass (the opt-in styled look). One per Open: the
// instance fills its track (a whole script from a file beside the media, or
// an embedded stream's header and events from the Demuxer) and the clock
// thread draws the events showing at each picture's time onto the picture.
//
// An embedded stream's events are kept as the plain look's embedded cues
// are (subtitles/presentation/embedded_cue_history.h): those ending within
// kKeptMs before the newest one added (or starting within kKeptMs after it,
// after a seek back), at most kKeptBytes of packets, so that a seek or a
// switch into a recent event needs no refill. libass keeps what it is given
// and has no call to drop one event, so when its track holds more than that
// (by half the events kept, or past kKeptBytes) it is flushed and given the
// kept events again; an event dropped so is read again when the Demuxer
// meets its packet after a seek back (the flush forgets its ReadOrder too).
// A whole script from a file is not bounded: its size is.
// One lock guards libass's state; it is a leaf (nothing else is taken under
// it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "subtitles/presentation/blend.h"

struct ass_library;
struct ass_renderer;
struct ass_track;

namespace zorvex {

class StyledSubtitles {
 public:
  // Null when libass cannot be set up.
  static std::unique_ptr<StyledSubtitles> Create();
  ~StyledSubtitles();
  StyledSubtitles(const StyledSubtitles&) = delete;
  StyledSubtitles& operator=(const StyledSubtitles&) = delete;

  // A whole script (a file's bytes). False when libass reads no track.
  bool LoadScript(const std::string& bytes);
  // An embedded stream: its header (the codec's extradata), then each event
  // packet with its start and duration in ms.
  void AddHeader(const uint8_t* data, size_t size);
  void AddEvent(const uint8_t* data, size_t size, int64_t startMs, int64_t durationMs);
  // A font embedded in the file (an attachment); used from the next Draw on.
  void AddFont(const std::string& name, const uint8_t* data, size_t size);

  // Draws what shows at timeMs onto the w x h picture. Returns the number of
  // images blended.
  int Draw(const PicturePlanes& picture, int w, int h, int64_t timeMs);
  // The events libass's track holds now.
  size_t EventCount() const;

  static constexpr int64_t kKeptMs = 600 * 1000;
  static constexpr size_t kKeptBytes = size_t{4} << 20;

 private:
  // An embedded event as its packet came, to give libass again.
  struct KeptEvent {
    std::vector<char> packet;
    int64_t startMs = 0;
    int64_t durationMs = 0;
  };

  StyledSubtitles() = default;
  // Under lock.
  bool EnsureTrack();
  // Drops the kept events outside the bound around newestMs and gives
  // libass the rest again. Under lock.
  void Prune(int64_t newestMs);

  std::vector<KeptEvent> kept;  // in the order libass took them; guarded by lock
  size_t keptBytes = 0;         // their packets' bytes; guarded by lock
  size_t keptAfterPrune = 0;    // kept.size() at the last prune; guarded by lock

  mutable std::mutex lock;
  ass_library* library = nullptr;    // guarded by lock
  ass_renderer* renderer = nullptr;  // guarded by lock
  ass_track* track = nullptr;        // guarded by lock
  bool fontsSet = false;             // guarded by lock
  int frameWidth = 0;                // guarded by lock
  int frameHeight = 0;               // guarded by lock
};

}  // namespace zorvex
