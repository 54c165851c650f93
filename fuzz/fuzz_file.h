// SPDX-License-Identifier: LGPL-2.1-or-later
// The readers take a path, so each input is written to a file of this
// process first; the input's last four bytes also choose a seek time.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/text_codec.h"
#include "subtitles/files/subtitle_format.h"

namespace zorvex::fuzz {

inline std::u16string WriteInput(const uint8_t* data, size_t size, const char* ext) {
  static const std::string path =
      "/dev/shm/zorvex_fuzz_" + std::to_string(getpid()) + "." + std::string(ext);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return Utf8ToUtf16(path);
}

inline int32_t SeekTime(const uint8_t* data, size_t size) {
  uint32_t t = 0;
  if (size >= 4) std::memcpy(&t, data + size - 4, 4);
  return static_cast<int32_t>(t);
}

inline void Drain(SubtitleStream& reader) {
  for (size_t calls = 0; calls < 10'000'000; ++calls) {
    SubtitleCue cue;
    bool atEnd = false;
    if (!reader.NextCue(cue, atEnd) && atEnd) return;
  }
  __builtin_trap();  // the reader never reported its end
}

inline void RunReader(SubtitleFormat format, const char* ext, const uint8_t* data, size_t size) {
  std::u16string path = WriteInput(data, size, ext);
  if (path.empty()) return;
  std::unique_ptr<SubtitleStream> reader = CreateReader(format, path);
  Drain(*reader);
  reader->Seek(SeekTime(data, size));
  Drain(*reader);
  reader->Seek(0);
  Drain(*reader);
}

}  // namespace zorvex::fuzz
