// SPDX-License-Identifier: LGPL-2.1-or-later
// The window view: an SDL2 window showing the latest picture with on-screen
// messages, and an SDL audio device that pulls the sound at its own pace.
// Built only when SDL2 is found.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zorvex/osd.h"

namespace zorvex::tool {

class Window {
 public:
  enum Action {
    kNone,
    kQuit,
    kTogglePause,
    kSeekBack,
    kSeekForward,
    kSeekBackLong,
    kSeekForwardLong,
    kNextAudio,
    kNextSubtitle,
    kStep,          // one picture forward while paused
    kVolumeChanged  // volume or mute: the host says the new state
  };

  // The keys and the mouse, as `h` lists them.
  static const char* KeyList();

  // Main thread. Null with *error on failure.
  static std::unique_ptr<Window> Create(const std::string& title, std::string* error);
  ~Window();

  // Any thread (the listener): keeps a copy of the picture for the next Pump.
  void Picture(const uint8_t* i420, int width, int height);
  // Main thread: handles input (f, m, volume and h here), shows the latest
  // picture with what the on-screen display holds; returns one action.
  Action Pump();
  // Main thread: the title bar, with the state the window adds (muted).
  void SetTitle(const std::string& title);
  // Main thread: a message on the picture for about 1.5 s, and a seek bar.
  void Message(const std::string& text);
  void SeekBar(double fraction);

  // The sound. What the device calls for it: one unit of 16-bit PCM into
  // data (at most kUnitBytes), false when none is ready.
  static constexpr uint32_t kUnitBytes = 7680;
  using Pull = std::function<bool(uint8_t* data, uint32_t* bytes, uint32_t* rate,
                                  uint32_t* channels)>;
  // The audio pump's thread: opens the device at the first unit's format
  // (first, which plays first) and lets it pull through pull. False with
  // *error when no device opens.
  bool OpenAudio(const uint8_t* first, uint32_t bytes, uint32_t rate, uint32_t channels, Pull pull,
                 std::string* error);
  // The audio pump's thread: true once the device met a unit of another
  // format; the pump then reopens the device at it (the unit plays first).
  bool AudioFormatChanged();
  bool ReopenAudio(std::string* error);
  void CloseAudio();
  // Main thread: the volume in percent (0..100) and the mute flag.
  int volume() const;
  bool muted() const;

 private:
  Window() = default;
  struct Sdl;
  std::unique_ptr<Sdl> sdl_;
  static void AudioCallback(void* self, uint8_t* stream, int len);
  void FillAudio(uint8_t* stream, int len);
  bool OpenDevice(std::string* error);  // no device runs
  void Present();                       // main thread

  std::mutex pictureLock_;  // guards the fields below
  std::vector<uint8_t> picture_;
  int width_ = 0, height_ = 0;
  bool fresh_ = false;

  // Main thread only.
  std::string title_;
  Osd osd_;
  int64_t osdDrawnUntil_ = 0;  // the message drawn last goes away then: redraw
  uint32_t lastClickMs_ = 0;

  // The device and what its callback reads: the pump thread writes them
  // only while no device runs (SDL_CloseAudioDevice waits for the
  // callback), the callback (SDL's audio thread) while one does.
  uint32_t device_ = 0;
  uint32_t deviceRate_ = 0, deviceChannels_ = 0;
  Pull pull_;
  std::vector<uint8_t> pending_;  // a unit's rest, or one of the next format
  size_t pendingAt_ = 0;
  uint32_t pendingRate_ = 0, pendingChannels_ = 0;
  std::atomic<bool> formatChanged_{false};
  // The main thread sets these, the callback reads them.
  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};
};

}  // namespace zorvex::tool
