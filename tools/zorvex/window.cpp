// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorvex::tool {

// Shows pictures and plays sound on three sides that meet in few places. A picture is copied under
// a lock by whichever thread delivers it; the main thread's Pump handles input, swaps the newest
// one out and has Present draw it, with the on-screen display laid over a second copy. Sound runs
// the other way: SDL's audio thread calls FillAudio, which pulls units as the device needs them
// and keeps the unused rest for the next call. On a unit of another format it goes silent and
// raises a flag, and the owner of the audio side must then close and reopen the device. Volume,
// mute and that flag are atomics because both sides touch them while a device runs.
struct Window::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0, textureHeight = 0;
  std::vector<uint8_t> shown;     // the latest picture as it came
  std::vector<uint8_t> composed;  // with the on-screen display drawn in
  int shownWidth = 0, shownHeight = 0;
};

std::unique_ptr<Window> Window::Create(const std::string& title, std::string* error) {
  // Failing here returns before a Window exists, so the destructor and its SDL_Quit do not run.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *error = std::string("SDL could not start: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<Window> self(new Window());
  self->sdl_ = std::make_unique<Sdl>();
  Sdl& s = *self->sdl_;
  s.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640,
                              360, SDL_WINDOW_RESIZABLE);
  // Without a window the renderer stays null, so the one test below covers both failures. The
  // error text is read before self is destroyed, since its destructor calls SDL again.
  if (s.window != nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
  self->title_ = title;
  if (s.renderer == nullptr) {
    *error = std::string("SDL could not open a window: ") + SDL_GetError();
    return nullptr;
  }
  // This black also colours every later SDL_RenderClear, and so the bars around the picture.
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s.renderer);
  SDL_RenderPresent(s.renderer);
  return self;
}

Window::~Window() {
  // Audio goes first because its callback uses this object. Then the texture goes before its
  // renderer and the renderer before its window.
  CloseAudio();
  if (sdl_) {
    if (sdl_->texture) SDL_DestroyTexture(sdl_->texture);
    if (sdl_->renderer) SDL_DestroyRenderer(sdl_->renderer);
    if (sdl_->window) SDL_DestroyWindow(sdl_->window);
  }
  SDL_Quit();
}

void Window::Picture(const uint8_t* i420, int width, int height) {
  std::lock_guard<std::mutex> guard(pictureLock_);
  // I420 takes one and a half bytes a pixel: 640 x 360 needs 345600. A picture that Pump has not
  // fetched yet is overwritten, so a slow main thread skips pictures and builds no queue.
  picture_.assign(i420, i420 + static_cast<size_t>(width) * height * 3 / 2);
  width_ = width;
  height_ = height;
  fresh_ = true;
}

bool Window::OpenDevice(std::string* error) {
  // Create starts only video, so the first device starts the audio subsystem. CloseAudio leaves it
  // running, and a reopen finds it ready.
  if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(deviceRate_);
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(deviceChannels_);
  // About 20 ms a call, as the library's units; SDL converts when the device differs.
  want.samples = 1024;
  want.callback = &Window::AudioCallback;
  want.userdata = this;
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (device_ == 0) {
    *error = SDL_GetError();
    return false;
  }
  // SDL opens devices paused; from this call on the callback may run, so everything it reads must
  // be set before.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

bool Window::OpenAudio(const uint8_t* first, uint32_t bytes, uint32_t rate, uint32_t channels,
                       Pull pull, std::string* error) {
  // The old callback must have ended before pull_ and pending_ are replaced under it.
  CloseAudio();
  pull_ = std::move(pull);
  // Loading the first unit as pending sound makes it play before anything is pulled.
  pending_.assign(first, first + bytes);
  pendingAt_ = 0;
  deviceRate_ = pendingRate_ = rate;
  deviceChannels_ = pendingChannels_ = channels;
  formatChanged_ = false;
  return OpenDevice(error);
}

bool Window::AudioFormatChanged() { return formatChanged_.load(); }

bool Window::ReopenAudio(std::string* error) {
  // Closing comes first because the callback writes the pending format. pending_ and pull_ are
  // left alone, so the unit that caused the change opens the new device's sound.
  CloseAudio();
  deviceRate_ = pendingRate_;
  deviceChannels_ = pendingChannels_;
  formatChanged_ = false;
  return OpenDevice(error);
}

void Window::CloseAudio() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a running callback
  // SDL never gives 0 as an opened device's id, so a repeated call does nothing.
  device_ = 0;
}

void Window::AudioCallback(void* self, uint8_t* stream, int len) {
  static_cast<Window*>(self)->FillAudio(stream, len);
}

// SDL's audio thread: as much of the pulled sound as the device asks for,
// at the volume set; silence where none is ready (paused, a seek, the end).
void Window::FillAudio(uint8_t* stream, int len) {
  // SDL_MixAudioFormat adds to what the buffer holds, so it must start as silence; whatever the
  // loop leaves unfilled then stays silent.
  std::memset(stream, 0, static_cast<size_t>(len));
  const int volume = muted_ ? 0 : volume_.load();
  size_t at = 0;
  const size_t want = static_cast<size_t>(len);
  // Once the format has changed, calls give silence until the device is reopened.
  while (at < want && !formatChanged_) {
    if (pendingAt_ >= pending_.size()) {
      // Pull may write up to kUnitBytes, so the room has to exist before the call; the real length
      // is set afterwards.
      pending_.resize(kUnitBytes);
      uint32_t bytes = 0, rate = 0, channels = 0;
      if (!pull_ || !pull_(pending_.data(), &bytes, &rate, &channels) || bytes == 0) {
        // Without this the next call would play the enlarged buffer as sound. Left empty, it makes
        // the next call pull again.
        pending_.clear();
        pendingAt_ = 0;
        break;
      }
      pending_.resize(std::min<size_t>(bytes, kUnitBytes));
      pendingAt_ = 0;
      pendingRate_ = rate;
      pendingChannels_ = channels;
      // The unit stays in pending_ unplayed, since this device would play it at the wrong speed or
      // with its channels mixed up.
      if (rate != deviceRate_ || channels != deviceChannels_) {
        formatChanged_ = true;  // kept for the device the pump opens next
        break;
      }
    }
    // If the device asks for 4096 bytes and a unit holds 7680, the first call takes 4096; the next
    // takes the remaining 3584 and pulls a new unit for the last 512.
    const size_t n = std::min(want - at, pending_.size() - pendingAt_);
    SDL_MixAudioFormat(stream + at, pending_.data() + pendingAt_, AUDIO_S16SYS,
                       static_cast<Uint32>(n), volume * SDL_MIX_MAXVOLUME / 100);
    at += n;
    pendingAt_ += n;
  }
}

int Window::volume() const { return volume_.load(); }
bool Window::muted() const { return muted_.load(); }

const char* Window::KeyList() {
  return "space or p pause, left/right seek 5 s, down/up seek 60 s, wheel seek 5 s,\n"
         ". one picture forward (paused), 9/0 or / and * volume, m mute,\n"
         "a next audio track, s next subtitle track, f or double-click fullscreen,\n"
         "click pause, h this list, q or Esc quit";
}

namespace {

// The largest size of the picture's shape within 90% of the screen's usable
// area, never larger than the picture itself.
void FitToScreen(SDL_Window* window, int width, int height) {
  // These values serve only when SDL can report neither the usable area nor the full bounds of the
  // display.
  SDL_Rect usable{0, 0, 1280, 720};
  int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) {
    SDL_GetDisplayBounds(display < 0 ? 0 : display, &usable);
  }
  // The tighter side decides: 3840 x 2160 in a usable 1920 x 1040 gives 0.45 and about 0.433, so
  // the height wins. The 1.0 keeps small pictures from growing.
  double scale = std::min({1.0, usable.w * 0.9 / width, usable.h * 0.9 / height});
  // At least 1 keeps a very long or very flat picture from rounding to a side of 0.
  int w = std::max(1, static_cast<int>(width * scale)),
      h = std::max(1, static_cast<int>(height * scale));
  SDL_SetWindowSize(window, w, h);
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display),
                        SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display));
}

void ToggleFullscreen(SDL_Window* window) {
  // The desktop flag contains the plain fullscreen bit, so the test sees either kind of
  // fullscreen.
  bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace

void Window::SetTitle(const std::string& title) {
  std::string text = title + (muted_ ? "  [muted]" : "");
  // The window system is called only when the text differs, so the host can set the title as often
  // as it likes. A mute toggle shows at the next call.
  if (text != title_) {
    title_ = text;
    SDL_SetWindowTitle(sdl_->window, text.c_str());
  }
}

void Window::Message(const std::string& text) {
  osd_.Show(text, static_cast<int64_t>(SDL_GetTicks64()));
}

void Window::SeekBar(double fraction) {
  osd_.ShowBar(fraction, static_cast<int64_t>(SDL_GetTicks64()));
}

// Drains the whole event queue but returns one action: a later event replaces an earlier one, and
// quit returns at once without drawing.
Window::Action Window::Pump() {
  Sdl& s = *sdl_;
  Action action = kNone;
  SDL_Event event;
  auto changeVolume = [&](int step) {
    // The main thread alone writes the volume, so reading and storing separately loses no change.
    // 95 plus 10 stops at 100.
    volume_ = std::clamp(volume_.load() + step, 0, 100);
    action = kVolumeChanged;
  };
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) return kQuit;
    if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT) {
      // A double-click undoes the pause of its first click.
      if (event.button.clicks >= 2) {
        ToggleFullscreen(s.window);
      }
      action = kTogglePause;
      continue;
    }
    if (event.type == SDL_MOUSEWHEEL) {
      // With flipped (natural) scrolling SDL reports the opposite sign; turning it back gives both
      // settings the same seek direction.
      int y = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      if (y > 0) action = kSeekForward;
      if (y < 0) action = kSeekBack;
      continue;
    }
    // SDL repeats key-down events while a key is held, so holding an arrow keeps seeking.
    if (event.type != SDL_KEYDOWN) continue;
    switch (event.key.keysym.sym) {
      case SDLK_UP:
        action = kSeekForwardLong;
        break;
      case SDLK_DOWN:
        action = kSeekBackLong;
        break;
      case SDLK_f:
        ToggleFullscreen(s.window);
        break;
      case SDLK_m:
        muted_ = !muted_;
        action = kVolumeChanged;
        break;
      case SDLK_9:
      case SDLK_SLASH:
      case SDLK_KP_DIVIDE:
        changeVolume(-10);
        break;
      case SDLK_0:
      case SDLK_ASTERISK:
      case SDLK_KP_MULTIPLY:
        changeVolume(10);
        break;
      case SDLK_h:
        std::fprintf(stderr, "\nzorvex: keys: %s\n", KeyList());
        osd_.Show(KeyList(), static_cast<int64_t>(SDL_GetTicks64()), 4000);
        break;
      case SDLK_q:
      case SDLK_ESCAPE:
        return kQuit;
      case SDLK_SPACE:
      case SDLK_p:
        action = kTogglePause;
        break;
      case SDLK_PERIOD:
        action = kStep;
        break;
      case SDLK_LEFT:
        action = kSeekBack;
        break;
      case SDLK_RIGHT:
        action = kSeekForward;
        break;
      case SDLK_a:
        action = kNextAudio;
        break;
      case SDLK_s:
        action = kNextSubtitle;
        break;
      default:
        break;
    }
  }
  bool fresh = false;
  {
    // The lock covers only the swap and no SDL call, so a thread delivering a picture never waits
    // for drawing.
    std::lock_guard<std::mutex> guard(pictureLock_);
    if (fresh_) {
      fresh_ = false;
      fresh = true;
      // Swapping avoids a copy and hands the old buffer back for Picture to reuse.
      s.shown.swap(picture_);
      s.shownWidth = width_;
      s.shownHeight = height_;
    }
  }
  // A new picture, or the on-screen display appeared or went away.
  const int64_t now = static_cast<int64_t>(SDL_GetTicks64());
  // osdDrawnUntil_ is 0 when the last drawing had no message. An active message redraws when its
  // end time differs from the drawn one; an expired one redraws once, to wipe it off.
  const bool osdChanged = osd_.Active(now) ? osd_.Until() != osdDrawnUntil_ : osdDrawnUntil_ != 0;
  if (fresh || osdChanged) Present();
  return action;
}

void Window::Present() {
  Sdl& s = *sdl_;
  const int width = s.shownWidth, height = s.shownHeight;
  // Before the first picture there is nothing to draw on. osdDrawnUntil_ stays as it was, so a
  // message still active when a picture comes is drawn then.
  if (width <= 0 || height <= 0 || s.shown.size() < static_cast<size_t>(width) * height * 3 / 2) {
    return;
  }
  // A texture's size is fixed when it is created, so another picture size needs a new one. A
  // failed creation leaves null and is tried again at the next drawing.
  if (s.texture == nullptr || width != s.textureWidth || height != s.textureHeight) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                  width, height);
    s.textureWidth = width;
    s.textureHeight = height;
    // The picture keeps its shape in any window size, black around it.
    SDL_RenderSetLogicalSize(s.renderer, width, height);
    // In fullscreen the window keeps the screen's size; otherwise a new picture size also resets a
    // size the user had dragged.
    if ((SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) {
      FitToScreen(s.window, width, height);
    }
  }
  if (s.texture == nullptr) return;
  const int64_t now = static_cast<int64_t>(SDL_GetTicks64());
  const uint8_t* y = s.shown.data();
  if (osd_.Active(now)) {
    // Drawing into a copy keeps shown without the message, so the picture can be redrawn when the
    // message goes away, even while paused.
    s.composed.assign(s.shown.begin(), s.shown.begin() + static_cast<ptrdiff_t>(width) * height * 3 / 2);
    osd_.Draw(s.composed.data(), width, height, now);
    y = s.composed.data();
    osdDrawnUntil_ = osd_.Until();
  } else {
    osdDrawnUntil_ = 0;
  }
  // The planes lie one after another: for 640 x 360, U starts at 230400 and V at 288000, with rows
  // half as wide as those of Y.
  SDL_UpdateYUVTexture(s.texture, nullptr, y, width, y + width * height, width / 2,
                       y + width * height * 5 / 4, width / 2);
  SDL_RenderClear(s.renderer);
  SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
  SDL_RenderPresent(s.renderer);
}

}  // namespace zorvex::tool
