#include "tools/zorvex/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorvex::tool {

struct Window::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0, textureHeight = 0;
  std::vector<uint8_t> shown;
};

std::unique_ptr<Window> Window::Create(const std::string& title, std::string* error) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
    *error = std::string("SDL could not start: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<Window> self(new Window());
  self->sdl_ = std::make_unique<Sdl>();
  Sdl& s = *self->sdl_;
  s.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640,
                              360, SDL_WINDOW_RESIZABLE);
  if (s.window != nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
  self->title_ = title;
  if (s.renderer == nullptr) {
    *error = std::string("SDL could not open a window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s.renderer);
  SDL_RenderPresent(s.renderer);
  return self;
}

Window::~Window() {
  {
    std::lock_guard<std::mutex> guard(audioLock_);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  if (sdl_) {
    if (sdl_->texture) SDL_DestroyTexture(sdl_->texture);
    if (sdl_->renderer) SDL_DestroyRenderer(sdl_->renderer);
    if (sdl_->window) SDL_DestroyWindow(sdl_->window);
  }
  SDL_Quit();
}

void Window::Picture(const uint8_t* i420, int width, int height) {
  std::lock_guard<std::mutex> guard(pictureLock_);
  picture_.assign(i420, i420 + static_cast<size_t>(width) * height * 3 / 2);
  width_ = width;
  height_ = height;
  fresh_ = true;
}

void Window::Audio(const uint8_t* data, uint32_t bytes, uint32_t rate, uint32_t channels) {
  std::lock_guard<std::mutex> guard(audioLock_);
  if (device_ == 0 && deviceRate_ == 0) {
    deviceRate_ = rate;
    deviceChannels_ = channels;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }
  if (device_ == 0 || rate != deviceRate_ || channels != deviceChannels_ || muted_) return;
  // The pull is paced like a device already; keep at most half a second
  // queued so a stall of the device never turns into a growing delay.
  if (SDL_GetQueuedAudioSize(device_) > rate * channels) SDL_ClearQueuedAudio(device_);
  SDL_QueueAudio(device_, data, bytes);
}

const char* Window::KeyList() {
  return "keys: space pause, left/right seek 5 s, down/up seek 60 s, a next audio track, "
         "s next subtitle track, f fullscreen, m mute, h this list, q quit";
}

namespace {

// The largest size of the picture's shape within 90% of the screen's usable
// area, never larger than the picture itself.
void FitToScreen(SDL_Window* window, int width, int height) {
  SDL_Rect usable{0, 0, 1280, 720};
  int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) {
    SDL_GetDisplayBounds(display < 0 ? 0 : display, &usable);
  }
  double scale = std::min({1.0, usable.w * 0.9 / width, usable.h * 0.9 / height});
  int w = std::max(1, static_cast<int>(width * scale)),
      h = std::max(1, static_cast<int>(height * scale));
  SDL_SetWindowSize(window, w, h);
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display),
                        SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display));
}

}  // namespace

void Window::SetTitle(const std::string& title) {
  bool muted;
  {
    std::lock_guard<std::mutex> guard(audioLock_);
    muted = muted_;
  }
  std::string text = title + (muted ? "  [muted]" : "");
  if (SDL_GetTicks64() < static_cast<uint64_t>(keysShownUntilMs_)) text = KeyList();
  if (text != title_) {
    title_ = text;
    SDL_SetWindowTitle(sdl_->window, text.c_str());
  }
}

Window::Action Window::Pump() {
  Sdl& s = *sdl_;
  Action action = kNone;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) return kQuit;
    if (event.type != SDL_KEYDOWN) continue;
    switch (event.key.keysym.sym) {
      case SDLK_UP:
        action = kSeekForwardLong;
        break;
      case SDLK_DOWN:
        action = kSeekBackLong;
        break;
      case SDLK_f: {
        bool full = (SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
        SDL_SetWindowFullscreen(s.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        break;
      }
      case SDLK_m: {
        std::lock_guard<std::mutex> guard(audioLock_);
        muted_ = !muted_;
        if (muted_ && device_ != 0) SDL_ClearQueuedAudio(device_);
        break;
      }
      case SDLK_h:
        std::fprintf(stderr, "\nzorvex: %s\n", KeyList());
        keysShownUntilMs_ = static_cast<int64_t>(SDL_GetTicks64()) + 4000;
        break;
      case SDLK_q:
      case SDLK_ESCAPE:
        return kQuit;
      case SDLK_SPACE:
        action = kTogglePause;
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
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    if (!fresh_) return action;
    fresh_ = false;
    s.shown.swap(picture_);
    width = width_;
    height = height_;
  }
  if (s.texture == nullptr || width != s.textureWidth || height != s.textureHeight) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                  width, height);
    s.textureWidth = width;
    s.textureHeight = height;
    // The picture keeps its shape in any window size, black around it.
    SDL_RenderSetLogicalSize(s.renderer, width, height);
    if ((SDL_GetWindowFlags(s.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) {
      FitToScreen(s.window, width, height);
    }
  }
  if (s.texture == nullptr) return action;
  const uint8_t* y = s.shown.data();
  SDL_UpdateYUVTexture(s.texture, nullptr, y, width, y + width * height, width / 2,
                       y + width * height * 5 / 4, width / 2);
  SDL_RenderClear(s.renderer);
  SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
  SDL_RenderPresent(s.renderer);
  return action;
}

}  // namespace zorvex::tool
