// SPDX-License-Identifier: LGPL-2.1-or-later
// Blending a rectangle of fuzzed position, size, indices and palette into a
// picture whose last byte sits against an inaccessible page, so any write
// or read past the picture faults at once. Input: picture w, h (1 byte
// each), rect x, y (2 bytes each, signed), rect w, h (1 byte each), then the
// palette and index bytes, repeated as needed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/guarded_picture.h"
#include "subtitles/presentation/blend.h"

using zorvex::fuzz::GuardedPicture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int pw = 1 + data[0] % 160, ph = 1 + data[1] % 120;
  const int x = static_cast<int16_t>(data[2] | (data[3] << 8)) % 400;
  const int y = static_cast<int16_t>(data[4] | (data[5] << 8)) % 400;
  const int rw = 1 + data[6] % 200, rh = 1 + data[7] % 150;
  const uint8_t* rest = data + 8;
  const size_t restSize = size - 8;
  auto byteAt = [&](size_t i) -> uint8_t { return restSize == 0 ? 0 : rest[i % restSize]; };

  std::vector<uint32_t> palette(256);
  for (size_t i = 0; i < 256; ++i) {
    palette[i] = static_cast<uint32_t>(byteAt(4 * i)) << 24 | byteAt(4 * i + 1) << 16 |
                 byteAt(4 * i + 2) << 8 | byteAt(4 * i + 3);
  }
  std::vector<uint8_t> indices(static_cast<size_t>(rw) * rh);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = byteAt(1024 + i);

  // The I420 frame the instance blends into: Y, then U and V of (w/2)(h/2).
  GuardedPicture picture(zorvex::fuzz::TightI420Size(pw, ph));
  std::memset(picture.data(), 0x80, picture.size());
  const zorvex::PicturePlanes planes = zorvex::fuzz::TightI420Planes(picture.data(), pw, ph);

  AVSubtitleRect rect{};
  rect.x = x;
  rect.y = y;
  rect.w = rw;
  rect.h = rh;
  rect.nb_colors = 256;
  rect.data[0] = indices.data();
  rect.linesize[0] = rw;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette.data());
  const std::vector<uint8_t> before = indices;
  zorvex::BlendOverlayBitmap(planes, &rect, pw, ph);
  if (indices != before) __builtin_trap();  // the rectangle is read only
  return 0;
}
