// SPDX-License-Identifier: LGPL-2.1-or-later
// The dialogue-text search on any event line, then the ASS cleaning and
// drawing of what it found. Input: one byte of width, then the line.
#include <cstdint>
#include <string>

#include "demux/subtitle_text.h"
#include "subtitles/presentation/subtitle_raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int maxWidth = 64 + data[0] * 4;
  const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);  // may hold NULs
  const char* start = zorvex::FindDialogueTextStart(line.c_str());
  if (start < line.c_str() || start > line.c_str() + line.size()) __builtin_trap();
  char16_t text[zorvex::kDialogueTextUnits];
  const size_t n = zorvex::FindDialogueText(line.c_str(), text, zorvex::kDialogueTextUnits);
  if (n > zorvex::kDialogueTextUnits) __builtin_trap();
  if (n == 0) return 0;
  void* bits = nullptr;
  auto bitmap = zorvex::DrawAssSubtitleText(text, static_cast<int>(n), &bits, maxWidth, 24);
  if (bitmap != nullptr && bits != bitmap->pixels()) __builtin_trap();
  return 0;
}
