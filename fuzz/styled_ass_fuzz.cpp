// SPDX-License-Identifier: LGPL-2.1-or-later
// The styled look: a fuzzed script read by libass and drawn at a few times
// onto an odd-sized picture whose last byte sits against an inaccessible
// page, so a blend past the picture faults at once. Input: picture w, h
// (1 byte each), a mode byte (0 and 2 mod 4: a whole script; 1: the first
// half as a stream header, the rest as one event; 3: an embedded stream of
// many events, for the bound on what the track keeps), then the script bytes.
// Mode 3: the header's length (2 bytes), the header, then records of a start
// (4 bytes, signed, shifted left by the next byte mod 48), a duration
// (2 bytes, signed), a count (1 byte) and a packet's text up to a newline;
// each record is fed count + 1 times, a duration apart, each with a new
// ReadOrder unless the count is odd (then a repeat of the last).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/guarded_picture.h"
#include "subtitles/presentation/styled_subtitles.h"

using zorvex::fuzz::GuardedPicture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 16)) return 0;
  const int pw = 1 + data[0] % 200, ph = 1 + data[1] % 150;
  const bool stream = (data[2] & 1) != 0;
  const uint8_t* script = data + 3;
  const size_t scriptSize = size - 3;

  std::unique_ptr<zorvex::StyledSubtitles> styled = zorvex::StyledSubtitles::Create();
  if (styled == nullptr) return 0;
  std::vector<int64_t> times = {0, 500, 1500, 4000};
  if ((data[2] & 3) == 3) {
    if (scriptSize < 2) return 0;
    const size_t headerSize = std::min<size_t>(scriptSize - 2, script[0] | script[1] << 8);
    styled->AddHeader(script + 2, headerSize);
    const uint8_t* p = script + 2 + headerSize;
    const uint8_t* end = script + scriptSize;
    int readOrder = 0, fed = 0;
    while (end - p >= 8 && fed < 4096) {
      const int32_t start32 = static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 |
                                                   uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
      const int64_t start = static_cast<int64_t>(static_cast<uint64_t>(int64_t{start32}) << (p[4] % 48));
      const int64_t duration = static_cast<int16_t>(p[5] | p[6] << 8);
      const int count = p[7];
      p += 8;
      const uint8_t* line = p;
      while (p < end && *p != '\n') ++p;
      const std::string text(reinterpret_cast<const char*>(line), static_cast<size_t>(p - line));
      if (p < end) ++p;
      int64_t at = start;
      for (int k = 0; k <= count && fed < 4096; ++k, ++fed) {
        if ((count & 1) == 0 || k == 0) ++readOrder;
        const std::string packet = std::to_string(readOrder) + ",0,Default,,0,0,0,," + text;
        styled->AddEvent(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), at, duration);
        if (__builtin_add_overflow(at, std::max<int64_t>(duration, 1), &at)) break;
      }
      times.push_back(start);
    }
    if (times.size() > 8) times.erase(times.begin() + 4, times.end() - 4);
  } else if (stream) {
    const size_t half = scriptSize / 2;
    styled->AddHeader(script, half);
    styled->AddEvent(script + half, scriptSize - half, 0, 5000);
  } else if (!styled->LoadScript(std::string(reinterpret_cast<const char*>(script), scriptSize))) {
    return 0;
  }

  GuardedPicture picture(zorvex::fuzz::TightI420Size(pw, ph));
  std::memset(picture.data(), 0x80, picture.size());
  const zorvex::PicturePlanes planes = zorvex::fuzz::TightI420Planes(picture.data(), pw, ph);
  for (int64_t ms : times) styled->Draw(planes, pw, ph, ms);
  return 0;
}
