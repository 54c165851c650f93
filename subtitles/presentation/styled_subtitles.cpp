// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/styled_subtitles.h"

#include <ass/ass.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "subtitles/presentation/ass_image_blend.h"

namespace zorvex {

namespace {

// libass talks a lot at its verbose levels; only its errors matter and they
// show as a missing cue, so nothing is printed.
void QuietMessages(int, const char*, va_list, void*) {}

// a + b and a - b (b >= 0 there), held at the ends of int64: a file's
// times are its own.
int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
int64_t SaturatedSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return INT64_MAX;
}

// How far the event [start, start + duration) lies from t, in ms: 0 when it
// covers t.
int64_t DistanceMs(int64_t start, int64_t duration, int64_t t) {
  const int64_t end = SaturatedAdd(start, std::max<int64_t>(duration, 0));
  if (start > t) return SaturatedSub(start, t);
  if (end < t) return SaturatedSub(t, end);
  return 0;
}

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
  kept.clear();
  keptBytes = 0;
  keptAfterPrune = 0;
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
  const int before = track->n_events;
  // libass parses in place (the copy is written to), so the packet is
  // copied again to be kept.
  KeptEvent event{std::vector<char>(data, data + size), startMs, durationMs};
  ass_process_chunk(track, copy.data(), static_cast<int>(copy.size()), startMs, durationMs);
  // A repeat (same ReadOrder) or a packet libass cannot read adds nothing.
  if (track->n_events <= before) return;
  keptBytes += event.packet.size();
  kept.push_back(std::move(event));
  const size_t added = kept.size() - std::min(kept.size(), keptAfterPrune);
  if (keptBytes > kKeptBytes || added >= std::max<size_t>(64, keptAfterPrune / 2)) {
    Prune(startMs);
  }
}

void StyledSubtitles::Prune(int64_t newestMs) {
  const size_t before = kept.size();
  auto outside = [&](const KeptEvent& e) {
    return DistanceMs(e.startMs, e.durationMs, newestMs) > kKeptMs;
  };
  kept.erase(std::remove_if(kept.begin(), kept.end(), outside), kept.end());
  keptBytes = 0;
  for (const KeptEvent& e : kept) keptBytes += e.packet.size();
  if (keptBytes > kKeptBytes) {
    // Down to three quarters, so that a track at the byte bound is not
    // rebuilt for every new event: the farthest from the newest go first.
    std::vector<size_t> byDistance(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) byDistance[i] = i;
    auto distance = [&](size_t i) {
      return DistanceMs(kept[i].startMs, kept[i].durationMs, newestMs);
    };
    std::stable_sort(byDistance.begin(), byDistance.end(),
                     [&](size_t a, size_t b) { return distance(a) > distance(b); });
    std::vector<bool> drop(kept.size(), false);
    for (size_t k = 0; k + 1 < byDistance.size() && keptBytes > kKeptBytes / 4 * 3; ++k) {
      drop[byDistance[k]] = true;
      keptBytes -= kept[byDistance[k]].packet.size();
    }
    size_t out = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!drop[i]) kept[out++] = std::move(kept[i]);
    }
    kept.resize(out);
  }
  keptAfterPrune = kept.size();
  if (kept.size() == before) return;
  ass_flush_events(track);
  for (const KeptEvent& e : kept) {
    std::vector<char> copy = e.packet;
    ass_process_chunk(track, copy.data(), static_cast<int>(copy.size()), e.startMs, e.durationMs);
  }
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
