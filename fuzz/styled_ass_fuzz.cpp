// SPDX-License-Identifier: LGPL-2.1-or-later
// The styled look: a fuzzed script read by libass and drawn at a few times
// onto an odd-sized picture whose last byte sits against an inaccessible
// page, so a blend past the picture faults at once. Input: picture w, h
// (1 byte each), a mode byte (even: a whole script; odd: the first half as
// a stream header, the rest as one event), then the script bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
  if (stream) {
    const size_t half = scriptSize / 2;
    styled->AddHeader(script, half);
    styled->AddEvent(script + half, scriptSize - half, 0, 5000);
  } else if (!styled->LoadScript(std::string(reinterpret_cast<const char*>(script), scriptSize))) {
    return 0;
  }

  GuardedPicture picture(zorvex::fuzz::TightI420Size(pw, ph));
  std::memset(picture.data(), 0x80, picture.size());
  const zorvex::PicturePlanes planes = zorvex::fuzz::TightI420Planes(picture.data(), pw, ph);
  for (int64_t ms : {0, 500, 1500, 4000}) styled->Draw(planes, pw, ph, ms);
  return 0;
}
