#include "tools/zorvex/window.h"

#include <SDL.h>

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
  if (device_ == 0 || rate != deviceRate_ || channels != deviceChannels_) return;
  // The pull is paced like a device already; keep at most half a second
  // queued so a stall of the device never turns into a growing delay.
  if (SDL_GetQueuedAudioSize(device_) > rate * channels) SDL_ClearQueuedAudio(device_);
  SDL_QueueAudio(device_, data, bytes);
}

Window::Action Window::Pump() {
  Sdl& s = *sdl_;
  Action action = kNone;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) return kQuit;
    if (event.type != SDL_KEYDOWN) continue;
    switch (event.key.keysym.sym) {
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
    SDL_SetWindowSize(s.window, width, height);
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
