// SPDX-License-Identifier: LGPL-2.1-or-later
// ASS and SSA cues drawn with their own styles, positions, colours, fades
// and karaoke through libass (the opt-in styled look). One per Open: the
// instance fills its track (a whole script from a file beside the media, or
// an embedded stream's header and events from the Demuxer) and the clock
// thread draws the events showing at each picture's time onto the picture.
//
// The track keeps every event it was given (libass drops repeats of one
// event), so a seek or a switch needs no refill. One lock guards libass's
// state; it is a leaf (nothing else is taken under it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
  size_t EventCount() const;

 private:
  StyledSubtitles() = default;
  // Under lock.
  bool EnsureTrack();

  mutable std::mutex lock;
  ass_library* library = nullptr;    // guarded by lock
  ass_renderer* renderer = nullptr;  // guarded by lock
  ass_track* track = nullptr;        // guarded by lock
  bool fontsSet = false;             // guarded by lock
  int frameWidth = 0;                // guarded by lock
  int frameHeight = 0;               // guarded by lock
};

}  // namespace zorvex
