// The --window view: an SDL2 window showing the latest picture and an SDL
// audio device playing the pulled audio. Built only when SDL2 is found.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    kNextSubtitle
  };

  // The keys, as `h` lists them.
  static const char* KeyList();

  // Main thread. Null with *error on failure.
  static std::unique_ptr<Window> Create(const std::string& title, std::string* error);
  ~Window();

  // Any thread (the listener): keeps a copy of the picture for the next Pump.
  void Picture(const uint8_t* i420, int width, int height);
  // The audio thread: queues one unit; the device opens on the first one.
  void Audio(const uint8_t* data, uint32_t bytes, uint32_t rate, uint32_t channels);
  // Main thread: handles input (f, m and h here), shows the latest picture;
  // returns one action for the host.
  Action Pump();
  // Main thread: the title bar, with the state the window adds (muted, keys).
  void SetTitle(const std::string& title);

 private:
  Window() = default;
  struct Sdl;
  std::unique_ptr<Sdl> sdl_;

  std::mutex pictureLock_;  // guards the fields below
  std::vector<uint8_t> picture_;
  int width_ = 0, height_ = 0;
  bool fresh_ = false;

  // Main thread only.
  std::string title_;
  int64_t keysShownUntilMs_ = 0;

  std::mutex audioLock_;  // guards the audio device and muted_
  bool muted_ = false;
  uint32_t device_ = 0;
  uint32_t deviceRate_ = 0, deviceChannels_ = 0;
};

}  // namespace zorvex::tool
