// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/styled_subtitles.h"

#include <ass/ass.h>

#include <cstdarg>
#include <vector>

#include "subtitles/presentation/ass_image_blend.h"

namespace zorvex {

namespace {

// libass talks a lot at its verbose levels; only its errors matter and they
// show as a missing cue, so nothing is printed.
void QuietMessages(int, const char*, va_list, void*) {}

}  // namespace

std::unique_ptr<StyledSubtitles> StyledSubtitles::Create() {
  std::unique_ptr<StyledSubtitles> styled(new StyledSubtitles());
  styled->library = ass_library_init();
  if (styled->library == nullptr) return nullptr;
  ass_set_message_cb(styled->library, QuietMessages, nullptr);
  ass_set_extract_fonts(styled->library, 1);
  styled->renderer = ass_renderer_init(styled->library);
  if (styled->renderer == nullptr) return nullptr;
  return styled;
}

StyledSubtitles::~StyledSubtitles() {
  if (track != nullptr) ass_free_track(track);
  if (renderer != nullptr) ass_renderer_done(renderer);
  if (library != nullptr) ass_library_done(library);
}

bool StyledSubtitles::EnsureTrack() {
  if (track == nullptr) track = ass_new_track(library);
  return track != nullptr;
}

bool StyledSubtitles::LoadScript(const std::string& bytes) {
  std::lock_guard g(lock);
  // ass_read_memory takes a writable buffer and no const.
  std::vector<char> copy(bytes.begin(), bytes.end());
  if (copy.empty()) return false;
  ass_track* read = ass_read_memory(library, copy.data(), copy.size(), nullptr);
  if (read == nullptr) return false;
  if (track != nullptr) ass_free_track(track);
  track = read;
  return true;
}

void StyledSubtitles::AddHeader(const uint8_t* data, size_t size) {
  std::lock_guard g(lock);
  if (data == nullptr || size == 0 || !EnsureTrack()) return;
  std::vector<char> copy(data, data + size);
  ass_process_codec_private(track, copy.data(), static_cast<int>(copy.size()));
}

void StyledSubtitles::AddEvent(const uint8_t* data, size_t size, int64_t startMs,
                               int64_t durationMs) {
  std::lock_guard g(lock);
  if (data == nullptr || size == 0 || size > (1u << 24) || !EnsureTrack()) return;
  std::vector<char> copy(data, data + size);
  ass_process_chunk(track, copy.data(), static_cast<int>(copy.size()), startMs, durationMs);
}

void StyledSubtitles::AddFont(const std::string& name, const uint8_t* data, size_t size) {
  std::lock_guard g(lock);
  if (data == nullptr || size == 0 || size > (size_t{64} << 20)) return;
  std::vector<char> copy(data, data + size);
  std::string fontName = name;
  ass_add_font(library, fontName.data(), copy.data(), static_cast<int>(copy.size()));
  // A font added after the renderer chose its fonts needs them chosen again.
  fontsSet = false;
}

int StyledSubtitles::Draw(const PicturePlanes& picture, int w, int h, int64_t timeMs) {
  std::lock_guard g(lock);
  if (track == nullptr || w <= 0 || h <= 0) return 0;
  if (!fontsSet) {
    ass_set_fonts(renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    fontsSet = true;
  }
  if (w != frameWidth || h != frameHeight) {
    // Square pixels: the script's PlayResX x PlayResY maps onto the whole
    // picture, as libass scales it.
    ass_set_frame_size(renderer, w, h);
    ass_set_storage_size(renderer, w, h);
    frameWidth = w;
    frameHeight = h;
  }
  int changed = 0;
  ASS_Image* images = ass_render_frame(renderer, track, timeMs, &changed);
  int count = 0;
  for (const ASS_Image* i = images; i != nullptr; i = i->next) ++count;
  BlendAssImages(picture, images, w, h);
  return count;
}

size_t StyledSubtitles::EventCount() const {
  std::lock_guard g(lock);
  return track == nullptr ? 0 : static_cast<size_t>(track->n_events);
}

}  // namespace zorvex
