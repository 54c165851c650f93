// SPDX-License-Identifier: LGPL-2.1-or-later
// The window's on-screen messages: a line of text drawn onto the picture
// for a moment (pause, seeks, tracks, volume, the key list), and a seek bar
// along the bottom while seeking. Drawn with FreeType in the face subtitles
// use, found through fontconfig. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zorvex::tool {

class Osd {
 public:
  Osd();
  ~Osd();
  Osd(const Osd&) = delete;
  Osd& operator=(const Osd&) = delete;

  // Shows text (UTF-8; '\n' breaks lines) from nowMs for durationMs.
  void Show(const std::string& text, int64_t nowMs, int64_t durationMs = 1500);
  // A seek bar at fraction (0..1) of the bottom edge, shown like a message.
  void ShowBar(double fraction, int64_t nowMs, int64_t durationMs = 1500);
  // True while something is to be drawn at nowMs.
  bool Active(int64_t nowMs) const;
  // The millisecond when what is shown now goes away (0 when nothing is).
  int64_t Until() const;
  // Draws what is shown onto an I420 picture of width x height.
  void Draw(uint8_t* i420, int width, int height, int64_t nowMs);
  // False when no face could be loaded: messages then show on stderr only.
  bool HasFace() const;

 private:
  struct Face;
  std::unique_ptr<Face> face_;
  std::string text_;
  int64_t textUntil_ = 0;
  double bar_ = -1;
  int64_t barUntil_ = 0;
};

}  // namespace zorvex::tool
